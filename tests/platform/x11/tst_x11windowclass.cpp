#include "TestEnvironment.h"
#include "platform/x11/X11WindowClass.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using Platform::X11::X11WindowClass;

namespace {

const QByteArray entryName = QByteArrayLiteral("tembrix-clockwarden");

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

// The test's own connection in the part of a window manager: it redirects the root's map and
// configure requests to itself. The class it reads at a window's map request is the class a
// window manager, and the dock after it, reads when the window first shows.
class WindowManager final
{
public:
    WindowManager()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
    }
    ~WindowManager() { xcb_disconnect(m_connection); }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // False when the display is gone or another window manager holds the redirection.
    bool manage()
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        const std::unique_ptr<xcb_generic_error_t, FreeReply> error(xcb_request_check(
                m_connection, xcb_change_window_attributes_checked(m_connection, root,
                                                                   XCB_CW_EVENT_MASK, &mask)));
        return !error;
    }

    // Answers the configure requests that came so far; true once a map request waits, left
    // unanswered until map(). Free of side effects once true, so QTRY_VERIFY may ask again.
    bool mapRequested()
    {
        while (m_mapRequest == 0) {
            const std::unique_ptr<xcb_generic_event_t, FreeReply> event{ xcb_poll_for_event(
                    m_connection) };
            if (!event)
                break;
            const auto type = event->response_type & ~0x80;
            if (type == XCB_MAP_REQUEST)
                m_mapRequest = reinterpret_cast<xcb_map_request_event_t *>(event.get())->window;
            if (type == XCB_CONFIGURE_REQUEST)
                configure(*reinterpret_cast<xcb_configure_request_event_t *>(event.get()));
        }
        return m_mapRequest != 0;
    }

    xcb_window_t takeMapRequest() { return std::exchange(m_mapRequest, 0); }

    QByteArrayList wmClass(xcb_window_t window)
    {
        const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
                xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS,
                                                        XCB_ATOM_STRING, 0, 256),
                                       nullptr));
        if (!reply)
            return { "no reply" };
        QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.get())),
                         xcb_get_property_value_length(reply.get()));
        if (value.endsWith('\0'))
            value.chop(1);
        return value.split('\0');
    }

    void map(xcb_window_t window)
    {
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
    }

private:
    void configure(const xcb_configure_request_event_t &request)
    {
        // The values follow the mask's bits in order, as the request carries them.
        const std::pair<quint16, quint32> fields[] = {
            { XCB_CONFIG_WINDOW_X, quint32(request.x) },
            { XCB_CONFIG_WINDOW_Y, quint32(request.y) },
            { XCB_CONFIG_WINDOW_WIDTH, request.width },
            { XCB_CONFIG_WINDOW_HEIGHT, request.height },
            { XCB_CONFIG_WINDOW_BORDER_WIDTH, request.border_width },
        };
        quint16 mask = 0;
        QList<quint32> values;
        for (const auto &[bit, value] : fields) {
            if (request.value_mask & bit) {
                mask |= bit;
                values.append(value);
            }
        }
        xcb_configure_window(m_connection, request.window, mask, values.constData());
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_mapRequest = 0;
};

} // namespace

class TestX11WindowClass : public QObject
{
    Q_OBJECT

public:
    enum class Window { Plain, Dialog, MessageBox };
    Q_ENUM(Window)

private slots:
    void initTestCase();
    void topLevelWindowsHaveTheEntryClassWhenMapped_data();
    void topLevelWindowsHaveTheEntryClassWhenMapped();

private:
    // Shows the window and answers its map request; the class it had at that request.
    QByteArrayList classAtMap(QWidget &widget);

    WindowManager m_manager;
};

void TestX11WindowClass::initTestCase()
{
    // The program's own names: Qt gives windows the application name as their class.
    QApplication::setApplicationName(u"Clockwarden"_s);
    QApplication::setDesktopFileName(QString::fromLatin1(entryName));
    QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
    QVERIFY(m_manager.manage());
    X11WindowClass::install(entryName);
}

QByteArrayList TestX11WindowClass::classAtMap(QWidget &widget)
{
    widget.show();
    [&] { QTRY_VERIFY(m_manager.mapRequested()); }();
    const xcb_window_t requested = m_manager.takeMapRequest();
    if (requested == 0)
        return { "no map request" };
    const QByteArrayList names = m_manager.wmClass(requested);
    m_manager.map(requested);
    [&] {
        QCOMPARE(requested, xcb_window_t(widget.winId()));
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }();
    return names;
}

void TestX11WindowClass::topLevelWindowsHaveTheEntryClassWhenMapped_data()
{
    QTest::addColumn<Window>("kind");

    QTest::newRow("widget window") << Window::Plain;
    QTest::newRow("dialog over a window") << Window::Dialog;
    QTest::newRow("message box") << Window::MessageBox;
}

void TestX11WindowClass::topLevelWindowsHaveTheEntryClassWhenMapped()
{
    QFETCH(Window, kind);
    QWidget owner;
    std::unique_ptr<QWidget> window;
    switch (kind) {
    case Window::Plain:
        window = std::make_unique<QWidget>();
        window->resize(360, 640);
        break;
    case Window::Dialog:
        owner.resize(360, 640);
        QCOMPARE(classAtMap(owner), (QByteArrayList{ entryName, entryName }));
        window = std::make_unique<QDialog>(&owner);
        break;
    case Window::MessageBox:
        window = std::make_unique<QMessageBox>(QMessageBox::Warning, u"Tembrix Clockwarden"_s,
                                               u"Text"_s, QMessageBox::Ok);
        break;
    }

    QCOMPARE(classAtMap(*window), (QByteArrayList{ entryName, entryName }));
    QVERIFY(window->windowHandle()->isTopLevel());
}

CLOCKWARDEN_TEST_MAIN(TestX11WindowClass)
#include "tst_x11windowclass.moc"
