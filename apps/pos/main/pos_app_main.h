// What the process does once before its first screen: the licence texts are registered (read
// only when consulted), the screen is kept awake and the font database is read meanwhile on a
// thread of its own. None of them can stop the start.
#pragma once

#include <QString>

namespace pos {

void preparePOSProcess(const QString& assetsPath);

// What the first page would otherwise do on the GUI thread before it can be used, started
// once the first frame is out so that it never delays it: the language selector measures its
// names (a dozen scripts, each loading fallback fonts; under the root's style sheet the
// selector has the application's font) and the pairing and login pages' picture is decoded,
// each on a thread of its own. A page that comes first waits for the work under way; nothing
// is done twice. Finished before the application object goes.
void preparePOSFirstPage();

}  // namespace pos
