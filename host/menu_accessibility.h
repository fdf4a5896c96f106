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
// And a window under a modal dialog takes no clicks, but its controls still act when
// the bus presses them, running what a person cannot while the dialog waits.
//
// The interfaces installed here mend that: the application lists its open menus after
// its windows; a tool button with a menu opens it for "Press" and "ShowMenu"; an entry
// chosen through the bus closes its menus first, as a click on it does; and buttons,
// check boxes, radio buttons and menu entries do nothing where a modal dialog keeps
// clicks away.

namespace quorvel::host {

// For the application, every button, check box, radio button and QAction in a QMenu
// from now on; once per application. An interface the application already had is
// replaced.
void installMenuAccessibility();

}  // namespace quorvel::host
