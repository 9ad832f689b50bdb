#pragma once

// What the Tracker view's tests share: the test clock's start, a company with two tasks, and a
// shown view with the pieces the tests look at.

#include "models/RemoteConfig.h"
#include "ui/main/TrackerView.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace TrackerTest {

using namespace Qt::StringLiterals;

inline const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);

inline Models::RemoteConfig companyConfig()
{
    Models::RemoteConfig config;
    config.projects = { { u"p1"_s, u"Design"_s }, { u"p2"_s, u"Review"_s } };
    return config;
}

// A shown view with the pieces the tests look at.
struct ViewUnderTest
{
    explicit ViewUnderTest(Core::SessionManager &engine)
        : view(engine)
    {
        view.resize(460, 640);
        view.show();
        stack = view.findChild<QStackedWidget *>();
        start = view.findChild<QPushButton *>(u"Tracker_PrimaryButton"_s);
        picker = view.findChild<QComboBox *>(u"Tracker_TaskPicker"_s);
        status = view.findChild<QLabel *>(u"Tracker_StatusLabel"_s);
        notice = view.findChild<QWidget *>(u"Tracker_CrossedMidnightNotice"_s);
    }

    QString page() const { return stack->currentWidget()->objectName(); }
    template<typename T>
    T *child(const QString &name) const
    {
        return view.findChild<T *>(name);
    }

    UI::TrackerView view;
    QStackedWidget *stack = nullptr;
    QPushButton *start = nullptr;
    QComboBox *picker = nullptr;
    QLabel *status = nullptr;
    QWidget *notice = nullptr;
};

} // namespace TrackerTest
