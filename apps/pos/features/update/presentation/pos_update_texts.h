// The update texts other screens show beside the update controls, in the seven languages the
// controls carry.
#pragma once

#include "apps/pos/shared/i18n/pos_seven_language_text.h"

namespace pos {

// The check button, and the title of a panel that hosts it.
inline constexpr PosSevenLanguageText kPosUpdateCheckUpdatesText{u"Check updates",
                                                                 u"Buscar actualizaciones",
                                                                 u"检查更新",
                                                                 u"Rechercher des mises à jour",
                                                                 u"Nach Updates suchen",
                                                                 u"Cerca aggiornamenti",
                                                                 u"Procurar atualizações"};

}  // namespace pos
