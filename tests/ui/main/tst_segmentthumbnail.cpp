/*
 * Tests SegmentThumbnail and the screenshot viewer opened through UI::ScreenshotsView::openViewer,
 * using PNGs built in memory and served over HTTP by a local FakeHrServer. Helpers turn widgets
 * into pixels and compare colours, and find the viewer's labels and step buttons by object or
 * accessible name. answerViewer lets a test act on the modal viewer while openViewer is still
 * blocked in it. The thumbnail tests cover drawing, centre cropping, clicks, keys and
 * accessibility. The viewer tests cover stepping, failure text, the headers sent, and stale
 * replies.
 */
#include "FakeHrServer.h"
#include "FakeHrWorkRoutes.h"
#include "TestEnvironment.h"

#include "ui/main/ScreenshotsView.h"
#include "ui/main/SegmentThumbnail.h"
#include "ui/theme/ColorVariables.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;
using UI::SegmentThumbnail;

namespace {

// Three equal stripes, red-green-blue, left to right or top to bottom, as PNG bytes.
QByteArray stripes(QSize size, bool vertical)
{
    // RGB32 keeps the image opaque, so the PNG carries no alpha that could blend with what lies
    // behind it when drawn.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const QList<QColor> colours{ Qt::red, Qt::green, Qt::blue };
    for (int i = 0; i < 3; ++i) {
        // Integer division sets the bands: for a width of 600 the stripes start at x 0, 200 and
        // 400, each 200 wide; for a width of 30 they start at 0, 10 and 20.
        const QRect part
                = vertical ? QRect(0, i * size.height() / 3, size.width(), size.height() / 3)
                           : QRect(i * size.width() / 3, 0, size.width() / 3, size.height());
        painter.fillRect(part, colours.at(i));
    }
    // The painter must finish before the image is saved, or the save could race the open painter.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QColor pixel(QWidget *widget, QPoint at)
{
    // grab() returns a pixmap at the screen's device pixel ratio, so a logical point is scaled to
    // reach the same spot; at ratio 2, {50, 4} reads pixel {100, 8}.
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatio());
}

bool near(const QColor &a, const QColor &b, int tolerance = 12)
{
    // Only RGB is compared, each channel within the tolerance, so alpha differences never fail a
    // match.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Runs answer on the viewer once it is open; open returns when it is closed.
bool answerViewer(const std::function<void()> &open, const std::function<void(QDialog *)> &answer)
{
    // The timer runs inside the event loop that open spins for the modal dialog, so the answer can
    // act while open has not yet returned.
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping before answer matters because answer spins event loops itself through QTRY
        // macros; a still-running timer would call answer again for the same dialog.
        poll.stop();
        answered = true;
        answer(dialog);
    });
    poll.start();
    open();
    // False when open returned without a visible modal QDialog ever appearing, which
    // viewerWithoutImagesOpensNothing relies on.
    return answered;
}

QLabel *viewerImage(QDialog *dialog)
{
    return dialog->findChild<QLabel *>(u"ScreenshotViewer_Image"_s);
}

QString counter(QDialog *dialog)
{
    return dialog->findChild<QLabel *>(u"ScreenshotViewer_Counter"_s)->text();
}

QPushButton *stepButton(QDialog *dialog, const QString &name)
{
    // Step buttons are matched by accessible name rather than object name, so the test also checks
    // what screen readers hear.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->accessibleName() == name)
            return button;
    }
    // nullptr when no button carries that name.
    return nullptr;
}

double opacity(QPushButton *button)
{
    // Assumes the button's graphics effect is a QGraphicsOpacityEffect; the viewer tests read 0.3
    // for a disabled step and 1.0 for an enabled one.
    return qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect())->opacity();
}

UI::ScreenshotsView::ReportFetch emptyFetch()
{
    // Ignores the requested time and returns a default report, so ScreenshotsView loads nothing of
    // its own while the viewer is tested.
    return [](const QDateTime &) { return Models::ScreenshotReport(); };
}

} // namespace

class TestSegmentThumbnail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placeholderWithoutScreenshots();
    void placeholderWithScreenshotsAndHover();
    void imageIsCroppedFromItsCentre_data();
    void imageIsCroppedFromItsCentre();
    void onlyALeftPressClicks();
    void keysPressLikeAClick_data();
    void keysPressLikeAClick();
    void readersFindAButtonThatOpens_data();
    void readersFindAButtonThatOpens();
    void viewerStepsThroughTheImages();
    void viewerWithOneImage();
    void viewerReportsFailures_data();
    void viewerReportsFailures();
    void viewerWithoutImagesOpensNothing();
    void imageRequestsCarryNoApiHeaders();
    void aSlowEarlierImageNeverReplacesTheShownOne();

private:
    // The address under which the stand-in serves these bytes.
    QString served(const QByteArray &bytes);
    // Each call serves a fresh PNG under a new name, so no two images share an address.
    QString stripesUrl(QSize size, bool vertical) { return served(stripes(size, vertical)); }

    // One server for the whole case, started in initTestCase; tests that count requests start
    // their own.
    TestSupport::FakeHrServer m_images;
    // Holds the local file written by viewerReportsFailures_data.
    QTemporaryDir m_dir;
    // Counts served files so each name is unique, e.g. image-1.png, then image-2.png.
    int m_served = 0;
};

void TestSegmentThumbnail::initTestCase()
{
    // Data functions such as viewerReportsFailures_data call served(), so the server must already
    // be running when they run.
    QVERIFY(m_images.start());
    QVERIFY(m_dir.isValid());
}

QString TestSegmentThumbnail::served(const QByteArray &bytes)
{
    const QString name = u"image-%1.png"_s.arg(++m_served);
    m_images.serveFile(name, bytes);
    // For image-3.png the address is the server origin followed by /files/image-3.png.
    return m_images.origin().toString() + u"/files/"_s + name;
}

void TestSegmentThumbnail::placeholderWithoutScreenshots()
{
    // The first two arguments follow the pattern the other tests use: a count of 0 and
    // hasScreenshots false.
    SegmentThumbnail thumbnail(0, false);
    thumbnail.show();
    QCOMPARE(thumbnail.size(), QSize(100, 56));
    QCOMPARE(thumbnail.cursor().shape(), Qt::ArrowCursor);
    // {50, 4} lies near the top middle, away from the corners and the centred text; it must match
    // the expected fill within 2 per channel.
    QVERIFY(near(pixel(&thumbnail, { 50, 4 }), QColor("#eeeef1"), 2));
    int clicks = 0;
    thumbnail.onClicked = [&clicks] { ++clicks; };
    QTest::mouseClick(&thumbnail, Qt::LeftButton);
    // A thumbnail without screenshots never calls onClicked.
    QCOMPARE(clicks, 0);
    // Some text in the muted colour sits in the middle.
    const QImage image = thumbnail.grab().toImage();
    bool sawText = false;
    for (int x = 0; x < image.width(); ++x)
        sawText = sawText || !near(image.pixelColor(x, image.height() / 2), QColor("#eeeef1"), 8);
    QVERIFY(sawText);
}

void TestSegmentThumbnail::placeholderWithScreenshotsAndHover()
{
    SegmentThumbnail thumbnail(3, true);
    thumbnail.show();
    QCOMPARE(thumbnail.cursor().shape(), Qt::PointingHandCursor);
    // With screenshots the fill differs from the empty placeholder's.
    QVERIFY(near(pixel(&thumbnail, { 50, 4 }), QColor("#d9d9de"), 2));
    // The badge's dark disc at the bottom right, 4 px inside the edges.
    QVERIFY(pixel(&thumbnail, { 85, 42 }).lightness() < 120);

    // Local, scene and global positions are all the widget's centre, 50 by 28 in a 100 by 56
    // thumbnail.
    QEnterEvent enter(QPointF(50, 28), QPointF(50, 28), QPointF(50, 28));
    QApplication::sendEvent(&thumbnail, &enter);
    // Hovering must lower the top pixel's lightness by more than 60 against the plain fill.
    QVERIFY(pixel(&thumbnail, { 50, 4 }).lightness() < QColor("#d9d9de").lightness() - 60);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&thumbnail, &leave);
    // On leave the fill must return to within 2 per channel.
    QVERIFY(near(pixel(&thumbnail, { 50, 4 }), QColor("#d9d9de"), 2));
}

void TestSegmentThumbnail::imageIsCroppedFromItsCentre_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<bool>("vertical");
    // Scaled to cover 100 by 56 and cut from the centre, the 600-wide image keeps x 250 to 350,
    // inside the green band 200 to 400; a crop from the left would show red.
    QTest::newRow("wide") << QSize(600, 56) << false;
    // For the 336-tall image the centred 56-pixel window is y 140 to 196, inside the green band
    // 112 to 224.
    QTest::newRow("tall") << QSize(100, 336) << true;
}

void TestSegmentThumbnail::imageIsCroppedFromItsCentre()
{
    QFETCH(QSize, imageSize);
    QFETCH(bool, vertical);
    QNetworkAccessManager manager;
    SegmentThumbnail thumbnail(1, true);
    thumbnail.show();
    thumbnail.loadImage(stripesUrl(imageSize, vertical), &manager);
    // Only the middle stripe shows, from edge to edge away from the rounded corners and badge.
    QTRY_VERIFY(near(pixel(&thumbnail, { 50, 28 }), Qt::green));
    // x 12 and y 6 sit near the edges yet clear of the rounded corners, so green there means the
    // crop fills the whole width and height.
    QVERIFY(near(pixel(&thumbnail, { 12, 28 }), Qt::green));
    QVERIFY(near(pixel(&thumbnail, { 50, 6 }), Qt::green));
    QVERIFY(near(pixel(&thumbnail, { 70, 6 }), Qt::green));
}

void TestSegmentThumbnail::onlyALeftPressClicks()
{
    SegmentThumbnail thumbnail(2, true);
    thumbnail.show();
    int clicks = 0;
    thumbnail.onClicked = [&clicks] { ++clicks; };
    // Only left presses count, and a press alone is enough: no release is sent before the count
    // reaches 1.
    QTest::mousePress(&thumbnail, Qt::RightButton);
    QCOMPARE(clicks, 0);
    QTest::mousePress(&thumbnail, Qt::LeftButton);
    QCOMPARE(clicks, 1);
}

void TestSegmentThumbnail::keysPressLikeAClick_data()
{
    QTest::addColumn<bool>("hasScreenshots");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Return") << true << int(Qt::Key_Return) << 1;
    QTest::newRow("keypad Enter") << true << int(Qt::Key_Enter) << 1;
    QTest::newRow("Space") << true << int(Qt::Key_Space) << 1;
    QTest::newRow("a letter") << true << int(Qt::Key_A) << 0;
    QTest::newRow("Return without screenshots") << false << int(Qt::Key_Return) << 0;
}

void TestSegmentThumbnail::keysPressLikeAClick()
{
    QFETCH(bool, hasScreenshots);
    QFETCH(int, key);
    QFETCH(int, clicks);
    SegmentThumbnail thumbnail(hasScreenshots ? 2 : 0, hasScreenshots);
    thumbnail.show();
    int clicked = 0;
    thumbnail.onClicked = [&clicked] { ++clicked; };
    // Only a picture that opens something is a control: Tab reaches it, with the ring.
    QCOMPARE(thumbnail.focusPolicy(), hasScreenshots ? Qt::StrongFocus : Qt::NoFocus);
    QCOMPARE(thumbnail.property("focusRing").toBool(), hasScreenshots);
    QTest::keyClick(&thumbnail, Qt::Key(key));
    QCOMPARE(clicked, clicks);
    // Held down, the key opens one viewer, not one per repeat.
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&thumbnail, &repeat);
    QCOMPARE(clicked, clicks);
}

void TestSegmentThumbnail::readersFindAButtonThatOpens_data()
{
    QTest::addColumn<bool>("hasScreenshots");
    QTest::newRow("with screenshots") << true;
    QTest::newRow("without") << false;
}

void TestSegmentThumbnail::readersFindAButtonThatOpens()
{
    QFETCH(bool, hasScreenshots);
    SegmentThumbnail thumbnail(hasScreenshots ? 2 : 0, hasScreenshots);
    thumbnail.setAccessibleName(u"09:00\u201309:10, 2 screenshots"_s);
    thumbnail.show();
    int clicks = 0;
    thumbnail.onClicked = [&clicks] { ++clicks; };
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&thumbnail);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), u"09:00\u201309:10, 2 screenshots"_s);
    // With screenshots it reads as a button; without, it is a plain graphic.
    QCOMPARE(accessible->role(), hasScreenshots ? QAccessible::Button : QAccessible::Graphic);
    QAccessibleActionInterface *actions = accessible->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
             hasScreenshots);
    // The action interface exists in both cases, but only a thumbnail with screenshots offers
    // press and is focusable.
    QCOMPARE(accessible->state().focusable, hasScreenshots);
    if (!hasScreenshots)
        return;
    // The press returns at once; the viewer opens from the event loop.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Still 0 right after doAction, so the click is queued; QTRY then waits for it to land.
    QCOMPARE(clicks, 0);
    QTRY_COMPARE(clicks, 1);
}

void TestSegmentThumbnail::viewerStepsThroughTheImages()
{
    UI::ScreenshotsView view(emptyFetch());
    // The third image alone has vertical stripes, so it is the only one with red along its top
    // row.
    const QList<QString> urls{ stripesUrl({ 30, 30 }, false), stripesUrl({ 40, 40 }, false),
                               stripesUrl({ 50, 50 }, true) };
    QVERIFY(answerViewer([&] { UI::ScreenshotsView::openViewer(&view, u"09:00 - 09:10"_s, urls); },
                         [](QDialog *dialog) {
                             QCOMPARE(dialog->objectName(), u"ScreenshotViewer_Window"_s);
                             QCOMPARE(dialog->windowTitle(), u"09:00 - 09:10"_s);
                             QPushButton *previous = stepButton(dialog, u"Previous image"_s);
                             QPushButton *next = stepButton(dialog, u"Next image"_s);
                             QCOMPARE(counter(dialog), u"1 / 3"_s);
                             QVERIFY(!previous->isEnabled());
                             // At the first image Previous is disabled and drawn at 0.3 opacity.
                             QCOMPARE(opacity(previous), 0.3);
                             QTRY_VERIFY(!viewerImage(dialog)->pixmap().isNull());
                             QTest::mouseClick(next, Qt::LeftButton);
                             QTest::mouseClick(next, Qt::LeftButton);
                             // Two Next clicks step from 1 to 3, one image each.
                             QCOMPARE(counter(dialog), u"3 / 3"_s);
                             QVERIFY(!next->isEnabled());
                             QCOMPARE(opacity(next), 0.3);
                             QVERIFY(previous->isEnabled());
                             QCOMPARE(opacity(previous), 1.0);
                             // The last image is the vertical one: it, and no earlier reply, ends
                             // on show.
                             QTRY_VERIFY(!viewerImage(dialog)->pixmap().isNull());
                             const QImage shown = viewerImage(dialog)->pixmap().toImage();
                             // Red at the top middle proves the third image is shown: the two
                             // horizontal-stripe images have green there (x 15 of 30 and x 20 of
                             // 40), so a late reply for either would fail here.
                             QVERIFY(near(shown.pixelColor(shown.width() / 2, 2), Qt::red));
                             dialog->reject();
                         }));
}

void TestSegmentThumbnail::viewerWithOneImage()
{
    UI::ScreenshotsView view(emptyFetch());
    QVERIFY(answerViewer(
            [&] {
                UI::ScreenshotsView::openViewer(&view, u"t"_s, { stripesUrl({ 20, 20 }, false) });
            },
            [](QDialog *dialog) {
                // With a single image the counter reads as a count, not as "1 / 1", and both step
                // buttons are disabled.
                QCOMPARE(counter(dialog), u"1 screenshot"_s);
                QVERIFY(!stepButton(dialog, u"Previous image"_s)->isEnabled());
                QVERIFY(!stepButton(dialog, u"Next image"_s)->isEnabled());
                QCOMPARE(opacity(stepButton(dialog, u"Next image"_s)), 0.3);
                dialog->reject();
            }));
}

void TestSegmentThumbnail::viewerReportsFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("prefix");
    // Port 1 on the loopback address is expected to refuse the connection, so the request itself
    // fails.
    QTest::newRow("unreachable") << u"http://127.0.0.1:1/shot.jpg"_s << u"Failed to load image ("_s;
    // Five bytes of text are served successfully but cannot be decoded as an image.
    QTest::newRow("not an image") << served("hello") << u"Could not decode image."_s;
    // A real picture, which the viewer must not read: the address is not a web address.
    const QString local = m_dir.filePath(u"local.png"_s);
    QFile file(local);
    // QVERIFY returns from the data function, so a failed write adds no rows.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stripes({ 20, 20 }, false)) > 0);
    file.close();
    QTest::newRow("a local file") << QUrl::fromLocalFile(local).toString()
                                  << u"Failed to load image (not a web address)."_s;
}

void TestSegmentThumbnail::viewerReportsFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, prefix);
    UI::ScreenshotsView view(emptyFetch());
    QVERIFY(answerViewer(
            [&] {
                // The same address is listed twice so that Next has somewhere to go after the
                // failure.
                UI::ScreenshotsView::openViewer(&view, u"t"_s, { url, url });
            },
            [&](QDialog *dialog) {
                // The error arrives asynchronously and is shown as the image label's text; the
                // actual text is printed if it does not match.
                QTRY_VERIFY2(viewerImage(dialog)->text().startsWith(prefix),
                             qPrintable(viewerImage(dialog)->text()));
                // The buttons keep working.
                QTest::mouseClick(stepButton(dialog, u"Next image"_s), Qt::LeftButton);
                QCOMPARE(counter(dialog), u"2 / 2"_s);
                dialog->reject();
            }));
}

void TestSegmentThumbnail::viewerWithoutImagesOpensNothing()
{
    UI::ScreenshotsView view(emptyFetch());
    // The answer would close any dialog that appeared, so the test fails instead of hanging.
    QVERIFY(!answerViewer([&] { UI::ScreenshotsView::openViewer(&view, u"t"_s, {}); },
                          [](QDialog *dialog) { dialog->reject(); }));
}

void TestSegmentThumbnail::imageRequestsCarryNoApiHeaders()
{
    TestSupport::FakeHrServer server;
    QVERIFY(server.start());
    // The sample file name is a route this server answers with a real picture.
    const QString url = server.origin().toString() + u"/files/"_s
                        + TestSupport::FakeHrWorkRoutes::sampleFileName();
    QNetworkAccessManager manager;
    SegmentThumbnail thumbnail(1, true);
    thumbnail.show();
    thumbnail.loadImage(url, &manager);
    // Waits until the thumbnail's request has reached the server.
    QVERIFY(server.waitForRequests(1, TestSupport::FakeHrRoute::ScreenshotFile));
    // The sample is a real picture: the placeholder goes.
    QTRY_VERIFY(!near(pixel(&thumbnail, { 50, 4 }), QColor("#d9d9de"), 2));

    UI::ScreenshotsView view(emptyFetch());
    QVERIFY(answerViewer([&] { UI::ScreenshotsView::openViewer(&view, u"t"_s, { url }); },
                         [](QDialog *dialog) {
                             QTRY_VERIFY(!viewerImage(dialog)->pixmap().isNull());
                             dialog->reject();
                         }));
    const QList<TestSupport::RecordedRequest> requests
            = server.requests(TestSupport::FakeHrRoute::ScreenshotFile);
    // One request from the thumbnail and one from the viewer, each with its own network manager.
    QCOMPARE(requests.size(), 2);
    for (const TestSupport::RecordedRequest &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(request.body.isEmpty());
        // Header names are checked in lower case; none of these may be sent with an image request.
        for (const QByteArray name : { "authorization", "app-client", "x-app", "accept" })
            QVERIFY2(!request.hasHeader(name), name.constData());
    }
}

void TestSegmentThumbnail::aSlowEarlierImageNeverReplacesTheShownOne()
{
    TestSupport::FakeHrServer server;
    QVERIFY(server.start());
    // The first image answers late, and with a failure that would show as text.
    server.addFault(TestSupport::FakeHrRoute::ScreenshotFile, TestSupport::FakeHrFault::delay(400));
    const QString files = server.origin().toString() + u"/files/"_s;
    const QList<QString> urls{ files + u"missing.jpg"_s,
                               files + TestSupport::FakeHrWorkRoutes::sampleFileName() };
    UI::ScreenshotsView view(emptyFetch());
    // The viewer's requests go through a QNetworkAccessManager that is a child of the view, so the
    // spy can count every finished reply.
    auto *images = view.findChild<QNetworkAccessManager *>();
    QVERIFY(images);
    QSignalSpy repliesOver(images, &QNetworkAccessManager::finished);
    QVERIFY(answerViewer([&] { UI::ScreenshotsView::openViewer(&view, u"t"_s, urls); },
                         [&](QDialog *dialog) {
                             // Stepping at once to the second image leaves the slow first request
                             // still pending.
                             QTest::mouseClick(stepButton(dialog, u"Next image"_s), Qt::LeftButton);
                             QTRY_VERIFY(!viewerImage(dialog)->pixmap().isNull());
                             // Both replies are over, the slow first one too, however late it
                             // came: nothing is left that could replace the image.
                             QTRY_COMPARE_WITH_TIMEOUT(repliesOver.count(), 2, 30000);
                             QCOMPARE(counter(dialog), u"2 / 2"_s);
                             QVERIFY(!viewerImage(dialog)->pixmap().isNull());
                             // Empty text shows the failure message for missing.jpg never reached
                             // the label.
                             QVERIFY(viewerImage(dialog)->text().isEmpty());
                             dialog->reject();
                         }));
}

// The test class is declared in this source file with Q_OBJECT, so its moc output is included
// below.
CLOCKWARDEN_TEST_MAIN(TestSegmentThumbnail)
#include "tst_segmentthumbnail.moc"
