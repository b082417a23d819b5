// The update texts other screens show beside the update controls, in the seven languages the
// controls carry.
#pragma once

#include <QString>
#include <QStringView>

#include "apps/pos/shared/i18n/pos_seven_language_text.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

struct PosUpdateState;

// The check button, and the title of a panel that hosts it.
inline constexpr PosSevenLanguageText kPosUpdateCheckUpdatesText{u"Check updates",
                                                                 u"Buscar actualizaciones",
                                                                 u"检查更新",
                                                                 u"Rechercher des mises à jour",
                                                                 u"Nach Updates suchen",
                                                                 u"Cerca aggiornamenti",
                                                                 u"Procurar atualizações"};

// Where a check found no download site to read (a platform not updated from it).
inline constexpr PosSevenLanguageText kPosUpdateNoDownloadSiteText{
    u"This platform is not updated from the download site.",
    u"Esta plataforma no se actualiza desde el sitio de descargas.",
    u"本平台不通过下载站更新。",
    u"Cette plateforme n’est pas mise à jour depuis le site de téléchargement.",
    u"Diese Plattform wird nicht über die Download-Seite aktualisiert.",
    u"Questa piattaforma non si aggiorna dal sito di download.",
    u"Esta plataforma não é atualizada a partir do site de transferências."};

// "Checked at 14:03:05" once a check has ended, else empty: a check that finds nothing new
// still shows that it ran. The time is the restaurant's, as on its tickets.
QString posUpdateCheckedText(QStringView langCode, const PosUpdateState& state,
                             const PosDateTimePreferences& restaurantTime);

// The last check ended without reading a download site (nothing offered, no failure).
bool posUpdateCheckedWithoutSite(const PosUpdateState& state);

}  // namespace pos
