#pragma once
// Scroll areas answer assistive technology about their parts safely. Qt's own interface
// for them (6.4) reads its list of parts at the index a screen reader asks for without
// checking it: a scroll bar that hides between the reader's count of the parts and its
// question for the last one made it read past the list and crash the program. The
// interface installed here lists the parts (the viewport, the scroll bars, the corner,
// hidden ones marked invisible) as any widget does, so the list does not change when a
// scroll bar hides, and it answers an index out of range with none.

namespace quorvel::host {

// For every QAbstractScrollArea and QScrollArea from now on; once per application.
void installScrollAreaAccessibility();

}  // namespace quorvel::host
