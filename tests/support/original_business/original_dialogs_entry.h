// The fiscal test terminal's way to the page of the original business dialogs, which the product
// reaches only from the workspace: an entry on the profile's toolbar while a staff member is
// signed in opens the page over the whole window.
#pragma once

namespace pos::test {

// Adds the entry to the root being built, once it has built.
void addOriginalDialogsEntryOnceBuilt();

}  // namespace pos::test
