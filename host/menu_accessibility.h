#pragma once
// Popup menus on the accessibility bus. Qt 6.4 leaves them off it in three places:
//
// - The application's node lists its top-level windows but passes over every popup
//   window, and a menu is a child of no widget's node either, so an open menu hangs
//   nowhere in the tree: a screen reader walking it finds no entry to read.
// - A tool button that opens its menu at once (the reader's "Archivo", "Editar", "⋮")
//   offers only "ShowMenu", and Qt's button answers it with nothing: such a menu cannot
//   be opened through the bus at all.
// - Choosing an entry through the bus runs it while its menu stays open above
//   everything, holding the keyboard and mouse; a dialog the entry opens cannot be used.
//
// The interfaces installed here mend that: the application lists its open menus after
// its windows; a tool button with a menu opens it for "Press" and "ShowMenu"; and an
// entry chosen through the bus closes its menus first, as a click on it does.

namespace quorvel::host {

// For the application, every QToolButton and every QAction in a QMenu from now on; once
// per application. An interface the application already had is replaced.
void installMenuAccessibility();

}  // namespace quorvel::host
