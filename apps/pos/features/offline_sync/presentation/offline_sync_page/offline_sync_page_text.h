// The inline texts of the offline sync page, its sync status panel and its update panel, in
// the seven languages they carry. "{n}" stands for a count written as a plain decimal.
#pragma once

#include "apps/pos/features/update/presentation/pos_update_texts.h"
#include "apps/pos/shared/i18n/pos_seven_language_text.h"

namespace pos::offline_sync_page_text {

using Text = PosSevenLanguageText;

// The entries are positional throughout this namespace: English, Spanish, Chinese, French, German,
// Italian, Portuguese. Two swapped entries would still compile, since they are the same kind of
// literal, and would show one language's words under another.
constexpr Text kPageTitle{u"Sync & updates",
                          u"Sincronización y actualizaciones",
                          u"同步与更新",
                          u"Synchronisation et mises à jour",
                          u"Synchronisierung und Updates",
                          u"Sincronizzazione e aggiornamenti",
                          u"Sincronização e atualizações"};
// Names the page's subjects in one line: recovery, event catch-up, conflicts and updates. A
// subject that joins or leaves the page has to change in all seven entries.
constexpr Text kPageSubtitle{
    u"Realtime recovery, event catch-up, offline conflicts, and updates",
    u"Recuperación, eventos, conflictos y actualizaciones",
    u"查看实时连接、断线补拉、离线冲突和版本更新",
    u"Reconnexion, rattrapage des événements, conflits hors ligne et mises à jour",
    u"Echtzeit-Wiederherstellung, Ereignisabgleich, Offline-Konflikte und Updates",
    u"Ripristino in tempo reale, recupero eventi, conflitti offline e aggiornamenti",
    u"Recuperação em tempo real, reposição de eventos, conflitos offline e atualizações"};
// Differs from kStatusPanelTitle only in Spanish, where this one is the shorter "Sincronización".
// Using one constant for both would change a Spanish label.
constexpr Text kStatusChip{u"Sync status",
                           u"Sincronización",
                           u"同步状态",
                           u"État de synchronisation",
                           u"Synchronisierungsstatus",
                           u"Stato sincronizzazione",
                           u"Estado da sincronização"};
// The count closes the label in all seven languages: 3 conflicts give "Offline conflicts 3". A
// marker altered in one translation would no longer match "{n}" and would stay visible in that
// language only.
constexpr Text kConflictsChip{u"Offline conflicts {n}", u"Conflictos {n}",
                              u"离线冲突 {n}",          u"Conflits hors ligne {n}",
                              u"Offline-Konflikte {n}", u"Conflitti offline {n}",
                              u"Conflitos offline {n}"};
// Names what is measured and carries no state; kOnline and kReconnectingMetric word the states.
constexpr Text kRealtimeMetric{u"Realtime", u"Tiempo real", u"实时连接",  u"Temps réel",
                               u"Echtzeit", u"Tempo reale", u"Tempo real"};
// English, German, Italian and Portuguese share one word, yet each fills its own entry, because
// leaving one out would move the later languages forward by one.
constexpr Text kOnline{u"Online", u"En línea", u"已连接", u"En ligne",
                       u"Online", u"Online",   u"Online"};
// Differs from kReconnecting only in Chinese, 重连中 here and 正在重连 there. The German text has 33
// characters against 12 in English, so it is the one to try when the space for this label changes.
constexpr Text kReconnectingMetric{u"Reconnecting",
                                   u"Reconectando",
                                   u"重连中",
                                   u"Reconnexion",
                                   u"Verbindung wird wiederhergestellt",
                                   u"Riconnessione",
                                   u"A restabelecer ligação"};
// Has no marker, unlike kConflictsChip, so a count has to be shown apart from it. kConflictsNote
// points to the conflicts in these same words in each language; a new wording belongs in both.
constexpr Text kConflictsMetric{u"Offline conflicts",   u"Conflictos offline", u"离线冲突",
                                u"Conflits hors ligne", u"Offline-Konflikte",  u"Conflitti offline",
                                u"Conflitos offline"};
// The Chinese text speaks of processed events where the others say last event; kLastEventTitle
// carries both ideas in each language.
constexpr Text kLastEventMetric{u"Last event",        u"Último evento",    u"已处理事件",
                                u"Dernier événement", u"Letztes Ereignis", u"Ultimo evento",
                                u"Último evento"};
// The short form of kQueueTitle, which adds the word for "reliable" in each language.
constexpr Text kLocalQueueMetric{u"Local queue", u"Cola local",           u"本地队列",
                                 u"File locale", u"Lokale Warteschlange", u"Coda locale",
                                 u"Fila local"};
// The Chinese 待处理 means waiting to be handled, the same words as in kQueuePending and
// kConflictsPanelTitle, so the three read alike.
constexpr Text kOpenAlertsMetric{u"Open alerts",      u"Avisos abiertos",  u"待处理提醒",
                                 u"Alertes ouvertes", u"Offene Warnungen", u"Avvisi aperti",
                                 u"Alertas abertos"};
// kCurrentVersionTitle is a reference to this object, so a new wording here reaches both uses.
// This definition has to stay above that reference.
constexpr Text kCurrentVersionMetric{u"Current version",  u"Versión actual",   u"当前版本",
                                     u"Version actuelle", u"Aktuelle Version", u"Versione attuale",
                                     u"Versão atual"};
// Limits the subject to conflicts still waiting for a decision. The Spanish title says so with
// "pendientes" and leaves out "offline".
constexpr Text kConflictsPanelTitle{u"Open offline conflicts",   u"Conflictos pendientes",
                                    u"待处理离线冲突",           u"Conflits hors ligne ouverts",
                                    u"Offene Offline-Konflikte", u"Conflitti offline aperti",
                                    u"Conflitos offline abertos"};
// Spanish spells out "Estado de" here, which kStatusChip leaves off. The other six languages match
// kStatusChip word for word, so a change to one of them belongs in both constants.
constexpr Text kStatusPanelTitle{u"Sync status",
                                 u"Estado de sincronización",
                                 u"同步状态",
                                 u"État de synchronisation",
                                 u"Synchronisierungsstatus",
                                 u"Stato sincronizzazione",
                                 u"Estado da sincronização"};
// Names the local side first in all seven languages, so a view that put the server first would no
// longer match its title.
constexpr Text kComparisonPanelTitle{
    u"Local and server comparison",   u"Comparación local y servidor", u"本地与服务端对比",
    u"Comparaison locale et serveur", u"Vergleich lokal und Server",   u"Confronto locale e server",
    u"Comparação local e servidor"};
// The update panel is titled as the check button it hosts.
constexpr const Text& kCheckUpdatesPanelTitle = kPosUpdateCheckUpdatesText;
// The word "reliable" is a promise that kQueueDescription explains: entries are kept on the
// terminal and resumed later. The two texts have to agree.
constexpr Text kQueueTitle{u"Reliable local queue",
                           u"Cola local fiable",
                           u"本地可靠队列",
                           u"File d’attente locale fiable",
                           u"Zuverlässige lokale Warteschlange",
                           u"Coda locale affidabile",
                           u"Fila local fiável"};
// The number leads in six languages and trails in Chinese: 4 gives "4 pending" but "待处理 4". The
// count therefore goes in at the marker and cannot simply be put in front of a fixed word.
constexpr Text kQueuePending{u"{n} pending",    u"{n} pendientes", u"待处理 {n}",
                             u"{n} en attente", u"{n} ausstehend", u"{n} in attesa",
                             u"{n} pendente(s)"};
// Neighbouring literals with no comma between them form one text, and the space that ends a piece
// keeps its last word apart from the next. A comma added inside a text would start a new language
// there, and one lost between texts would fuse two languages. Only low-risk actions are promised
// here; adding payments or refunds would contradict kRuleDescription.
constexpr Text kQueueDescription{
    u"Print jobs, realtime acknowledgements and low-risk sync actions are kept locally and resumed "
    u"after recovery.",
    u"Impresiones, confirmaciones y sincronizaciones de bajo riesgo se guardan localmente y "
    u"continúan al recuperar.",
    u"打印任务、实时确认和低风险同步动作会先落本机队列；恢复网络或打印机后继续处理。",
    u"Les tâches d’impression, accusés de réception en temps réel et actions de synchronisation à "
    u"faible risque sont conservés localement puis repris après rétablissement.",
    u"Druckaufträge, Echtzeitbestätigungen und risikoarme Synchronisierungsaktionen werden lokal "
    u"gespeichert und nach der Wiederherstellung fortgesetzt.",
    u"Le attività di stampa, le conferme in tempo reale e le sincronizzazioni a basso rischio "
    u"vengono conservate localmente e riprese dopo il ripristino.",
    u"Os trabalhos de impressão, confirmações em tempo real e ações de sincronização de baixo "
    u"risco são guardados localmente e retomados após a recuperação."};
// Covers print jobs alone, while kQueueDescription counts them among several things the local
// queue keeps, so the two titles must stay distinguishable.
constexpr Text kPrintTitle{u"Local print queue",
                           u"Cola local de impresión",
                           u"本地打印队列",
                           u"File d’attente d’impression locale",
                           u"Lokale Druckwarteschlange",
                           u"Coda di stampa locale",
                           u"Fila de impressão local"};
// Equals kQueuePending in six languages; the Chinese says 待打印, waiting to be printed, where the
// general queue says 待处理. Portuguese writes "pendente(s)" so that one text serves any count: 1
// gives "1 pendente(s)".
constexpr Text kPrintPending{u"{n} pending",    u"{n} pendientes", u"待打印 {n}",
                             u"{n} en attente", u"{n} ausstehend", u"{n} in attesa",
                             u"{n} pendente(s)"};
// Words the zero case without a marker. It claims that the queue is known to be empty, so it does
// not fit a failed read, which kQueueUnreadable covers.
constexpr Text kNoPendingJobs{u"No pending jobs",
                              u"Sin pendientes",
                              u"无待打印",
                              u"Aucune tâche en attente",
                              u"Keine ausstehenden Aufträge",
                              u"Nessun lavoro in attesa",
                              u"Sem trabalhos pendentes"};
// Claims a connected adapter, not a working printer: the second sentence allows for jobs that
// still wait for the printer to recover.
constexpr Text kAdapterConnected{
    u"A local printer adapter is connected. Jobs resume when the printer recovers.",
    u"Hay adaptador local; los trabajos continúan al recuperar la impresora.",
    u"当前终端已接入本地打印适配器，恢复打印机后会继续处理队列。",
    u"Un adaptateur d’impression local est connecté. Les tâches reprennent lorsque l’imprimante "
    u"est rétablie.",
    u"Ein lokaler Druckadapter ist verbunden. Aufträge werden fortgesetzt, sobald der Drucker "
    u"wieder verfügbar ist.",
    u"È collegato un adattatore di stampa locale. Le attività riprendono quando la stampante torna "
    u"disponibile.",
    u"Está ligado um adaptador de impressão local. Os trabalhos retomam quando a impressora "
    u"recuperar."};
// Keeps queued and printed apart, since no job can reach paper through an adapter that is not
// configured. ESC/POS, the printer command language, is a technical name and stays the same in all
// seven languages.
constexpr Text kNoAdapter{
    u"No ESC/POS adapter is configured on this terminal yet. Jobs stay queued and are not marked "
    u"as printed.",
    u"Este terminal aún no tiene adaptador ESC/POS. Los trabajos quedan en cola.",
    u"当前版本尚未配置本机 ESC/POS 打印适配器，打印任务会保留在队列中，不会假装打印成功。",
    u"Aucun adaptateur ESC/POS n’est configuré sur ce terminal. Les tâches restent en attente et "
    u"ne sont pas marquées comme imprimées.",
    u"Für dieses Terminal ist kein ESC/POS-Adapter konfiguriert. Aufträge bleiben in der "
    u"Warteschlange und werden nicht als gedruckt markiert.",
    u"Su questo terminale non è configurato alcun adattatore ESC/POS. Le attività restano in coda "
    u"e non vengono segnate come stampate.",
    u"Não está configurado neste terminal qualquer adaptador ESC/POS. Os trabalhos permanecem na "
    u"fila e não são marcados como impressos."};
// Names orders and calls only; kRealtimeConnected gives the longer list, with added items and
// print alerts.
constexpr Text kRealtimeTitle{u"Orders and calls realtime channel",
                              u"Canal de pedidos y llamadas",
                              u"订单和呼叫实时通道",
                              u"Canal temps réel des commandes et appels",
                              u"Echtzeitkanal für Bestellungen und Serviceanfragen",
                              u"Canale in tempo reale per ordini e chiamate",
                              u"Canal em tempo real de pedidos e chamadas"};
// Shares its Chinese wording with kOnline and differs from it in the other six languages, so the
// two constants are not interchangeable.
constexpr Text kConnected{u"Connected", u"Conectado", u"已连接", u"Connecté",
                          u"Verbunden", u"Connesso",  u"Ligado"};
// Says that the link is being restored, not that it is gone for good. kRealtimeReplay describes
// what follows once it is back.
constexpr Text kReconnecting{u"Reconnecting",
                             u"Reconectando",
                             u"正在重连",
                             u"Reconnexion",
                             u"Verbindung wird wiederhergestellt",
                             u"Riconnessione",
                             u"A restabelecer ligação"};
// True only while the channel is up. During an outage nothing arrives in realtime, and the
// matching promise is the catch-up in kRealtimeReplay.
constexpr Text kRealtimeConnected{
    u"Orders, added items, service calls, and print alerts arrive in realtime.",
    u"Pedidos, añadidos, llamadas e impresión llegan en tiempo real.",
    u"顾客下单、加菜、服务呼叫和打印提醒会实时到达。",
    u"Les commandes, ajouts, appels de service et alertes d’impression arrivent en temps réel.",
    u"Bestellungen, hinzugefügte Artikel, Serviceanfragen und Druckwarnungen treffen in Echtzeit "
    u"ein.",
    u"Ordini, articoli aggiunti, chiamate di servizio e avvisi di stampa arrivano in tempo reale.",
    u"Os pedidos, artigos adicionados, chamadas de serviço e alertas de impressão chegam em tempo "
    u"real."};
// Works together with kLastEventDescription: if the last processed event were 120, catching up
// would begin with the events after 120, which is why a gap in the connection need not lose an
// order.
constexpr Text kRealtimeReplay{
    u"After reconnect, events are replayed by sequence so orders and calls are not missed.",
    u"Al reconectar se recuperan eventos por secuencia para no perder pedidos ni llamadas.",
    u"恢复连接后会按事件序号补拉，不把断线期间的订单或呼叫漏掉。",
    u"Après la reconnexion, les événements sont repris dans l’ordre afin de ne perdre aucune "
    u"commande ni aucun appel.",
    u"Nach erneuter Verbindung werden Ereignisse der Reihenfolge nach nachgeladen, damit keine "
    u"Bestellungen oder Anfragen verloren gehen.",
    u"Dopo la riconnessione, gli eventi vengono recuperati in sequenza per non perdere ordini o "
    u"chiamate.",
    u"Após restabelecer a ligação, os eventos são recuperados por sequência para não perder "
    u"pedidos nem chamadas."};
// Says processed, not received. The catch-up point is the last event the terminal has dealt with,
// so a translation that dropped the word would describe a different number.
constexpr Text kLastEventTitle{
    u"Last processed event",     u"Último evento procesado",        u"最后处理事件",
    u"Dernier événement traité", u"Zuletzt verarbeitetes Ereignis", u"Ultimo evento elaborato",
    u"Último evento processado"};
// All seven texts point at "this ID" without a marker for it, so they make sense only where the ID
// itself is shown beside them.
constexpr Text kLastEventDescription{
    u"After refresh or short outage, the POS continues catching up after this ID.",
    u"Tras refrescar o desconectar, el TPV continúa desde este ID.",
    u"刷新或短暂断网后，收银台会从这个序号之后继续补拉事件。",
    u"Après une actualisation ou une brève coupure, le POS reprend après cet identifiant.",
    u"Nach einer Aktualisierung oder kurzen Unterbrechung setzt das POS den Abgleich nach dieser "
    u"ID fort.",
    u"Dopo un aggiornamento o una breve interruzione, il POS riprende dopo questo ID.",
    u"Após atualizar ou uma breve interrupção, o POS continua a partir deste ID."};
// High-risk means the actions listed in kRuleDescription, the counterpart of the low-risk actions
// that kQueueDescription lets the local queue resume.
constexpr Text kRuleTitle{u"High-risk action rule",
                          u"Regla para acciones críticas",
                          u"高风险动作原则",
                          u"Règle pour les actions à haut risque",
                          u"Regel für risikoreiche Aktionen",
                          u"Regola per azioni ad alto rischio",
                          u"Regra para ações de alto risco"};
// States a requirement, not the result of a check: the Chinese, French, German, Italian and
// Portuguese texts say outright that confirmation is required.
constexpr Text kServerConfirmed{u"Server confirmed",
                                u"Confirmado por servidor",
                                u"必须服务端确认",
                                u"Confirmation serveur requise",
                                u"Serverbestätigung erforderlich",
                                u"Conferma del server obbligatoria",
                                u"Confirmação do servidor obrigatória"};
// The Chinese text adds that these actions may not be shown as successful while offline. A new
// wording in any language has to keep the core of the rule: money and shift actions count as done
// only after the server confirms them.
constexpr Text kRuleDescription{
    u"Payments, refunds, settlement, and shifts must be confirmed by the server.",
    u"Pagos, devoluciones, cobros y turnos requieren confirmación del servidor.",
    u"支付、退款、结算、开班交班必须等待服务端成功，断网时不能显示为成功。",
    u"Les paiements, remboursements, clôtures et services doivent être confirmés par le serveur.",
    u"Zahlungen, Erstattungen, Abschlüsse und Schichten müssen vom Server bestätigt werden.",
    u"Pagamenti, rimborsi, chiusure e turni devono essere confermati dal server.",
    u"Pagamentos, reembolsos, fechos e turnos têm de ser confirmados pelo servidor."};
// The marker stands in mid-text, and its place differs by language: 2 gives "2 item(s) await
// review" in English and "Hay 2 pendiente(s)" in Spanish. The Chinese piece ends in "{n} " so that
// a space stays between the number and 项. The French semicolon that opens a piece follows a space,
// as French spacing asks.
constexpr Text kConflictsNote{
    u"Server-detected conflicts appear under Offline conflicts. {n} item(s) await review; business "
    u"facts are never overwritten automatically.",
    u"Los conflictos detectados aparecen en Conflictos offline. Hay {n} pendiente(s); nunca se "
    u"sobrescriben datos automáticamente.",
    u"服务端发现的离线冲突会进入“离线冲突”页。目前有 {n} "
    u"项待核对；系统不会自动覆盖订单或资金事实。",
    u"Les conflits détectés apparaissent sous Conflits hors ligne. {n} élément(s) sont à vérifier "
    u"; les données métier ne sont jamais remplacées automatiquement.",
    u"Erkannte Konflikte erscheinen unter Offline-Konflikte. {n} Einträge müssen geprüft werden; "
    u"Geschäftsdaten werden nie automatisch überschrieben.",
    u"I conflitti rilevati appaiono in Conflitti offline. {n} elementi richiedono verifica; i dati "
    u"aziendali non vengono mai sovrascritti automaticamente.",
    u"Os conflitos detetados aparecem em Conflitos offline. Há {n} item(ns) para rever; os dados "
    u"comerciais nunca são substituídos automaticamente."};
// The permission is named as staff know it, never by its code.
constexpr Text kNoConflictAccessNote{
    u"Server-detected conflicts never overwrite business facts automatically. A manager allowed "
    u"to resolve offline conflicts must review them on this terminal.",
    u"Los conflictos no sobrescriben datos automáticamente. Debe revisarlos en este terminal un "
    u"responsable con permiso para resolver conflictos offline.",
    u"服务端发现的离线冲突不会自动覆盖订单或资金事实。需要由具备离线冲突处理权限的店长在本终端核对"
    u"。",
    u"Les conflits détectés ne remplacent jamais automatiquement les données métier. Un "
    u"responsable autorisé à résoudre les conflits hors ligne doit les vérifier sur ce terminal.",
    u"Erkannte Konflikte überschreiben Geschäftsdaten niemals automatisch. Eine Führungskraft, "
    u"die Offline-Konflikte lösen darf, muss sie an diesem Terminal prüfen.",
    u"I conflitti rilevati non sovrascrivono mai automaticamente i dati aziendali. Un responsabile "
    u"autorizzato a risolvere i conflitti offline deve verificarli su questo terminale.",
    u"Os conflitos detetados nunca substituem automaticamente os dados comerciais. Um responsável "
    u"autorizado a resolver conflitos offline deve revê-los neste terminal."};
// Heads the progress of an update, as opposed to the version now in use, which
// kCurrentVersionTitle heads.
constexpr Text kUpdateStatusTitle{
    u"Update status",          u"Estado de actualización", u"更新状态",
    u"État de la mise à jour", u"Aktualisierungsstatus",   u"Stato aggiornamento",
    u"Estado da atualização"};
// The order of the steps carries the meaning: download, then verification, both in the app, and
// only then installation by the system. A shorter wording must not suggest that the app installs
// the update itself.
constexpr Text kUpdateStatusDescription{
    u"Updates download and verify in the app before system installation.",
    u"La actualización se descarga y verifica antes de instalar.",
    u"新版会在应用内下载、校验并交给系统安装器。",
    u"Les mises à jour sont téléchargées et vérifiées dans l’application avant l’installation "
    u"système.",
    u"Updates werden vor der Systeminstallation in der App heruntergeladen und geprüft.",
    u"Gli aggiornamenti vengono scaricati e verificati nell’app prima dell’installazione di "
    u"sistema.",
    u"As atualizações são descarregadas e verificadas na aplicação antes da instalação pelo "
    u"sistema."};
// The version card is titled as its metric.
constexpr const Text& kCurrentVersionTitle = kCurrentVersionMetric;
// Written so that a version can follow directly: "Latest download version: " and 2.4.0 join into
// one line. Six languages end in a colon and a space, while the Chinese full-width colon brings
// its own gap. Trimming the ends would run label and version together.
constexpr Text kLatestVersionPrefix{
    u"Latest download version: ",  u"Última versión: ",
    u"下载站最新版本：",           u"Dernière version à télécharger : ",
    u"Neueste Download-Version: ", u"Ultima versione disponibile: ",
    u"Última versão disponível: "};
// Says that no check has been made, which is different from having found no newer version. Showing
// a version or an all-clear in this state would claim a result that nobody has.
constexpr Text kNotCheckedYet{u"The download site has not been checked yet.",
                              u"Aún no se comprobó el sitio de descargas.",
                              u"尚未检查下载站版本。",
                              u"Le site de téléchargement n’a pas encore été vérifié.",
                              u"Die Download-Seite wurde noch nicht geprüft.",
                              u"Il sito di download non è ancora stato verificato.",
                              u"O site de transferências ainda não foi verificado."};

// A count or a state that could not be read is said so, never shown as healthy.
constexpr Text kQueueUnreadable{u"The local queue could not be read.",
                                u"No se pudo leer la cola local.",
                                u"无法读取本地队列。",
                                u"Impossible de lire la file locale.",
                                u"Die lokale Warteschlange konnte nicht gelesen werden.",
                                u"Impossibile leggere la coda locale.",
                                u"Não foi possível ler a fila local."};
// The third answer beside kAdapterConnected and kNoAdapter, for when neither is known. Either of
// those would make a claim about the adapter that a failed read cannot support.
constexpr Text kAdapterUnreadable{u"The print adapter status could not be read.",
                                  u"No se pudo leer el estado del adaptador de impresión.",
                                  u"无法读取打印适配器状态。",
                                  u"Impossible de lire l’état de l’adaptateur d’impression.",
                                  u"Der Status des Druckadapters konnte nicht gelesen werden.",
                                  u"Impossibile leggere lo stato dell’adattatore di stampa.",
                                  u"Não foi possível ler o estado do adaptador de impressão."};

}  // namespace pos::offline_sync_page_text
