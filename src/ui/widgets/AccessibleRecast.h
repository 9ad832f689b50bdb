#pragma once

class QObject;

namespace UI {

// Drops the accessibility interface Qt may already have made for the object (a reader running
// asks for one as soon as a widget is created), so that the next query builds it afresh from the
// factories: for widgets marked for a factory of the program's own after their creation.
void recastAccessible(QObject *object);

} // namespace UI
