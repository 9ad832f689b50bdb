/*
 * Checks the DMA-BUF importer mostly against scripted EGL functions: each test adjusts
 * FakeEgl::script() (display, extensions, modifiers, which steps succeed, the pixel read back) and
 * then builds an importer from FakeEgl::functions(). Results are judged by the call names in
 * FakeEgl::record(), the image attribute list passed for an import, and the log lines captured
 * since init. init resets script and record and starts a new log tail, so counts cover only the
 * current test. One test instead runs a separate probe program against the system's real EGL with
 * no display server, checking the failure path on a machine without a GPU.
 */
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "FakeEgl.h"
#include "LogTail.h"
#include "TestEnvironment.h"
#include "platform/wayland/DmaBufImporter.h"
#include "platform/wayland/PipeWireFormats.h"
#include "storage/Log.h"
#include "storage/Paths.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::DmaBufImporter;

namespace {

constexpr quint32 xrgb8888 = 0x34325258; // "XR24"

// Each plane gets its own fd, offset and stride so an attribute can be traced to its plane, e.g.
// plane 1 must carry fd 12 and offset 100; only the first `planes` entries are meant to be sent.
struct Planes
{
    DmaBufImporter::PlaneInts fds{ 11, 12, 13, 14 };
    DmaBufImporter::PlaneOffsets offsets{ 0, 100, 200, 300 };
    DmaBufImporter::PlaneStrides strides{ 256, 128, 128, 128 };
};

// The default modifier splits into a low word of 2 and a high word of 0x01000000, the values
// sendsModifierAttributesOnlyForARealModifier expects in the modifier attributes.
QImage importOne(DmaBufImporter &importer, quint64 modifier = 0x0100000000000002ULL, int planes = 1,
                 int width = 4, int height = 2)
{
    const Planes p;
    return importer.importToImage(xrgb8888, modifier, width, height, planes, p.fds, p.offsets,
                                  p.strides);
}

bool hasAttribute(EGLint name)
{
    const QList<EGLint> &attributes = FakeEgl::record().imageAttributes;
    // The list holds name/value pairs, so stepping by two compares names only and never mistakes a
    // value for a name; the bound i + 1 < size skips an unpaired last entry.
    for (qsizetype i = 0; i + 1 < attributes.size(); i += 2) {
        if (attributes.at(i) == name)
            return true;
    }
    return false;
}

// Returns -1 when the name is absent; tests use hasAttribute to check absence.
EGLint attribute(EGLint name)
{
    const QList<EGLint> &attributes = FakeEgl::record().imageAttributes;
    for (qsizetype i = 0; i + 1 < attributes.size(); i += 2) {
        if (attributes.at(i) == name)
            return attributes.at(i + 1);
    }
    return -1;
}

} // namespace

class TestDmaBufImporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void realEglReportsItsMissingPiecesOnce_data();
    void realEglReportsItsMissingPiecesOnce();

    void displayFailsOnceWithItsReason_data();
    void displayFailsOnceWithItsReason();
    void withoutModifiersExtensionOffersNoModifiers();
    void dropsExternalOnlyModifiers();
    void sendsModifierAttributesOnlyForARealModifier();
    void refusesBadSizesAndPlaneCountsWithoutEglCalls_data();
    void refusesBadSizesAndPlaneCountsWithoutEglCalls();
    void contextFailureKeepsDisplayAndFailsImports_data();
    void contextFailureKeepsDisplayAndFailsImports();
    void choosesAConfigWithoutNoConfigExtension();
    void failedImageCreationLogsFourcc();
    void incompleteFramebufferGivesNullAndReleasesEverything();
    void readsBackAnOpaqueImage();

private:
    std::optional<LogTail> m_log;

    // Lines logged since init() that contain the text.
    int logged(const QString &text) const { return int(m_log->lines().filter(text).size()); }
};

void TestDmaBufImporter::initTestCase()
{
    // Installed once for the whole run, before any LogTail is created.
    Core::Log::install();
}

void TestDmaBufImporter::init()
{
    FakeEgl::reset();
    // A new tail per test, so logged() counts only this test's lines.
    m_log.emplace();
}

void TestDmaBufImporter::realEglReportsItsMissingPiecesOnce_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("reason");
    // No GPU here: the default display cannot start without an X server, and the surfaceless
    // software display has no DMA-BUF import.
    QTest::newRow("no display server") << QString() << u"eglInitialize"_s;
    QTest::newRow("surfaceless") << u"surfaceless"_s << u"no EGL_EXT_image_dma_buf_import"_s;
}

void TestDmaBufImporter::realEglReportsItsMissingPiecesOnce()
{
    QFETCH(QString, platform);
    QFETCH(QString, reason);

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    // The empty platform row leaves EGL to pick its default platform, which cannot start without
    // an X server.
    if (!platform.isEmpty())
        environment.insert(u"EGL_PLATFORM"_s, platform);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CLOCKWARDEN_EGL_PROBE), {});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);

    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("unavailable unavailable"));
    // The general filter must equal the filter with the reason appended, so every init-failure
    // line carries this exact reason and no other.
    QCOMPARE(m_log->lines().filter(u"DmaBufImporter init failed"_s),
             QStringList{ m_log->lines().filter(u"DmaBufImporter init failed: "_s + reason) });
    // No GPU is no fault: shared memory carries the frames.
    QCOMPARE(logged(u"[INFO] [config] DmaBufImporter init failed: "_s + reason), 1);
}

void TestDmaBufImporter::displayFailsOnceWithItsReason_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("initializes");
    QTest::addColumn<QByteArray>("extensions");
    QTest::addColumn<QString>("reason");

    // The default script advertises all extensions; each row removes one, and noImport is built
    // from just the two it keeps.
    const QByteArray all = FakeEgl::Script().extensions;
    QByteArray noSurfaceless = all;
    noSurfaceless.replace("EGL_KHR_surfaceless_context", "");
    QByteArray noImport = "EGL_KHR_surfaceless_context EGL_KHR_get_all_proc_addresses";
    QByteArray noProcAddresses = all;
    noProcAddresses.replace("EGL_KHR_get_all_proc_addresses", "");

    QTest::newRow("no display") << false << true << all << u"eglGetDisplay"_s;
    QTest::newRow("initialize fails") << true << false << all << u"eglInitialize"_s;
    QTest::newRow("no surfaceless context")
            << true << true << noSurfaceless << u"no EGL_KHR_surfaceless_context"_s;
    QTest::newRow("no dma-buf import")
            << true << true << noImport << u"no EGL_EXT_image_dma_buf_import"_s;
    QTest::newRow("no proc addresses")
            << true << true << noProcAddresses
            << u"no EGL_KHR_get_all_proc_addresses (cannot resolve core GL)"_s;
}

void TestDmaBufImporter::displayFailsOnceWithItsReason()
{
    QFETCH(bool, display);
    QFETCH(bool, initializes);
    QFETCH(QByteArray, extensions);
    QFETCH(QString, reason);
    FakeEgl::script().display = display;
    FakeEgl::script().initializes = initializes;
    FakeEgl::script().extensions = extensions;

    DmaBufImporter importer(FakeEgl::functions());
    QVERIFY(!importer.isAvailable());
    // The call count after the first check must not grow below, proving the failed init is
    // remembered and EGL is never asked again.
    const qsizetype callsAfterFirst = FakeEgl::record().calls.size();
    QVERIFY(!importer.isAvailable());
    QVERIFY(importer.supportedModifiers(xrgb8888).isEmpty());
    QVERIFY(importOne(importer).isNull());

    QCOMPARE(FakeEgl::record().calls.size(), callsAfterFirst);
    // Every importer line is the one init failure, so the later calls log nothing.
    QCOMPARE(m_log->lines().filter(u"DmaBufImporter"_s),
             QStringList{ m_log->lines().filter(u"DmaBufImporter init failed: "_s + reason) });
    QCOMPARE(logged(u"[INFO] [config] DmaBufImporter init failed: "_s + reason), 1);
}

void TestDmaBufImporter::withoutModifiersExtensionOffersNoModifiers()
{
    // Modifiers are still scripted, but without the extension the importer must neither query them
    // nor offer any.
    FakeEgl::script().extensions.replace("EGL_EXT_image_dma_buf_import_modifiers", "");
    FakeEgl::script().modifiers = { { 1, false }, { 2, false } };
    DmaBufImporter importer(FakeEgl::functions());

    QVERIFY(importer.isAvailable());
    QVERIFY(importer.supportedModifiers(xrgb8888).isEmpty());
    QVERIFY(!FakeEgl::record().calls.contains(u"eglQueryDmaBufModifiersEXT"_s));
    QCOMPARE(logged(u"DmaBufImporter: EGL display ready (modifiers ext: no)"_s), 1);
    // With no modifiers, no DMA-BUF format is offered at all.
    QVERIFY(Platform::Wayland::offeredDmaBufFormats(importer).isEmpty());
}

void TestDmaBufImporter::dropsExternalOnlyModifiers()
{
    // Each pair is a modifier and its external-only flag; 0x11 and 0x33 are flagged and dropped,
    // leaving {0x22, 0} in their given order, with modifier 0 kept.
    FakeEgl::script().modifiers = { { 0x11, true }, { 0x22, false }, { 0x33, true }, { 0, false } };
    DmaBufImporter importer(FakeEgl::functions());

    QCOMPARE(importer.supportedModifiers(xrgb8888), (QList<quint64>{ 0x22, 0 }));
    QCOMPARE(logged(u"DmaBufImporter: EGL display ready (modifiers ext: yes)"_s), 1);
}

void TestDmaBufImporter::sendsModifierAttributesOnlyForARealModifier()
{
    DmaBufImporter importer(FakeEgl::functions());

    // With the invalid modifier on two planes, the plane 1 pitch is still sent but no modifier
    // attribute for any plane.
    QVERIFY(!importOne(importer, Platform::Wayland::drmFormatModInvalid, 2).isNull());
    QVERIFY(hasAttribute(EGL_DMA_BUF_PLANE1_PITCH_EXT));
    QVERIFY(!hasAttribute(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT));
    QVERIFY(!hasAttribute(EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT));

    QVERIFY(!importOne(importer, 0x0100000000000002ULL, 2).isNull());
    QCOMPARE(attribute(EGL_LINUX_DRM_FOURCC_EXT), EGLint(xrgb8888));
    QCOMPARE(attribute(EGL_DMA_BUF_PLANE1_FD_EXT), 12);
    QCOMPARE(attribute(EGL_DMA_BUF_PLANE1_OFFSET_EXT), 100);
    QCOMPARE(attribute(EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT), 2);
    QCOMPARE(attribute(EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT), 0x01000000);
    // Two planes were imported, so the plane 2 entries must be left out even though Planes holds
    // four.
    QVERIFY(!hasAttribute(EGL_DMA_BUF_PLANE2_FD_EXT));
}

void TestDmaBufImporter::refusesBadSizesAndPlaneCountsWithoutEglCalls_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("planes");
    QTest::newRow("zero width") << 0 << 2 << 1;
    QTest::newRow("zero height") << 4 << 0 << 1;
    QTest::newRow("no plane") << 4 << 2 << 0;
    QTest::newRow("five planes") << 4 << 2 << 5;
}

void TestDmaBufImporter::refusesBadSizesAndPlaneCountsWithoutEglCalls()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, planes);
    DmaBufImporter importer(FakeEgl::functions());

    QVERIFY(importOne(importer, 0, planes, width, height).isNull());
    // An empty record also shows that building the importer makes no EGL call: the display is only
    // set up on first use, and bad arguments are refused before that.
    QCOMPARE(FakeEgl::record().calls, QStringList());
    QVERIFY(m_log->lines().isEmpty());
}

void TestDmaBufImporter::contextFailureKeepsDisplayAndFailsImports_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("bind API") << u"eglBindAPI"_s;
    QTest::newRow("choose config") << u"eglChooseConfig"_s;
    QTest::newRow("create context") << u"eglCreateContext"_s;
}

void TestDmaBufImporter::contextFailureKeepsDisplayAndFailsImports()
{
    QFETCH(QString, step);
    FakeEgl::Script &script = FakeEgl::script();
    // Without EGL_KHR_no_config_context the importer must choose a config, so each of the three
    // scripted steps is actually reached.
    script.extensions.replace("EGL_KHR_no_config_context", "");
    script.modifiers = { { 5, false } };
    script.bindsApi = step != u"eglBindAPI"_s;
    script.choosesConfig = step != u"eglChooseConfig"_s;
    script.createsContext = step != u"eglCreateContext"_s;
    DmaBufImporter importer(FakeEgl::functions());

    QVERIFY(importOne(importer).isNull());
    QVERIFY(importOne(importer).isNull());
    // A context failure blocks imports only: the display stays available, modifiers are still
    // listed, and the failure is logged once across two import attempts.
    QVERIFY(importer.isAvailable());
    QCOMPARE(importer.supportedModifiers(xrgb8888), QList<quint64>{ 5 });
    QCOMPARE(logged(u"DmaBufImporter context init failed: "_s + step), 1);
    QVERIFY(!FakeEgl::record().calls.contains(u"eglCreateImageKHR"_s));
}

void TestDmaBufImporter::choosesAConfigWithoutNoConfigExtension()
{
    // With the extension no config is chosen; after a reset without it, exactly one
    // eglChooseConfig call is made.
    DmaBufImporter withExtension(FakeEgl::functions());
    QVERIFY(!importOne(withExtension).isNull());
    QVERIFY(!FakeEgl::record().calls.contains(u"eglChooseConfig"_s));

    FakeEgl::reset();
    FakeEgl::script().extensions.replace("EGL_KHR_no_config_context", "");
    DmaBufImporter withoutExtension(FakeEgl::functions());
    QVERIFY(!importOne(withoutExtension).isNull());
    QCOMPARE(FakeEgl::record().calls.count(u"eglChooseConfig"_s), 1);
}

void TestDmaBufImporter::failedImageCreationLogsFourcc()
{
    FakeEgl::script().createsImage = false;
    DmaBufImporter importer(FakeEgl::functions());

    QVERIFY(importOne(importer).isNull());
    QVERIFY(importOne(importer).isNull());
    // The fourcc is logged in decimal via arg, and each failed import logs again, so two imports
    // give two lines.
    QCOMPARE(logged(u"DmaBufImporter: eglCreateImageKHR failed (fourcc=%1)"_s.arg(xrgb8888)), 2);
    // Even on failure the context is released last and no texture is created.
    QCOMPARE(FakeEgl::record().calls.last(), u"eglMakeCurrent(none)"_s);
    QVERIFY(!FakeEgl::record().calls.contains(u"glGenTextures"_s));
}

void TestDmaBufImporter::incompleteFramebufferGivesNullAndReleasesEverything()
{
    FakeEgl::script().framebufferComplete = false;
    DmaBufImporter importer(FakeEgl::functions());

    QVERIFY(importOne(importer).isNull());
    QCOMPARE(logged(u"DmaBufImporter: incomplete FBO"_s), 1);
    const QStringList &calls = FakeEgl::record().calls;
    QVERIFY(!calls.contains(u"glReadPixels"_s));
    // After the framebuffer check fails, the last six calls release the framebuffer, texture,
    // image and context in that order, and nothing is read back.
    const QStringList tail = calls.mid(calls.size() - 6);
    QCOMPARE(tail, (QStringList{ u"glBindFramebuffer"_s, u"glDeleteFramebuffers"_s,
                                 u"glBindTexture"_s, u"glDeleteTextures"_s, u"eglDestroyImageKHR"_s,
                                 u"eglMakeCurrent(none)"_s }));
}

void TestDmaBufImporter::readsBackAnOpaqueImage()
{
    // The driver hands back alpha 0, as screen-cast buffers carry no alpha.
    FakeEgl::script().pixel = QByteArray("\x10\x80\xf0\x00", 4);
    DmaBufImporter importer(FakeEgl::functions());

    // A 4x2 image; pixel (3, 1) is the last one, so the scripted pixel must fill the whole image.
    const QImage image = importOne(importer, 0x0100000000000002ULL, 1, 4, 2);
    QCOMPARE(image.size(), QSize(4, 2));
    QCOMPARE(image.format(), QImage::Format_RGBX8888);
    // qRgb carries alpha 255, so these comparisons check that the zero alpha byte read back is
    // ignored and the image stays opaque through scaling and conversion.
    QCOMPARE(image.pixel(3, 1), qRgb(0x10, 0x80, 0xf0));
    const QImage scaled = image.scaled(2, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(scaled.pixel(0, 0), qRgb(0x10, 0x80, 0xf0));
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0), qRgb(0x10, 0x80, 0xf0));
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestDmaBufImporter)

#include "tst_dmabufimporter.moc"
