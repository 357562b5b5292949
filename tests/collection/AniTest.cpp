// The .ani decoder, the animated view and the wait dialog, in-process.
#include "AniDecoder.h"
#include "AniFixtures.h"
#include "AniView.h"
#include "HostFolder.h"
#include "Application.h"
#include "Program.h"
#include "TestApplication.h"
#include "Translation.h"
#include "WaitDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Exercises .ani decoding, the animated view and the wait dialog with two kinds of bytes: the
// globe.ani found in BinDir() and small files put together by buildAni. The decoder tests hand
// bytes straight to DecodeAni and compare sizes, pixels, step order and step times. The view and
// dialog tests go through files instead: the fixture makes a temporary folder the current one, and
// a test writes its files there before it calls Create or WaitDialog. The wait dialog is shared by
// the whole process, so the fixture unloads it after each test.
QByteArray globeBytes() {
    QFile f(BinDir() + "/globe.ani");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "globe.ani was not built";
    return f.readAll();
}

// Runs the test in a temporary current folder, where Create looks for files.
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override {
        // The dialog goes first, while its folder is still current. The folder itself is deleted
        // only with the fixture object, after the process has moved back out of it.
        UnloadWaitDialog();
        QDir::setCurrent(previous);
    }
    void writeFile(const QString& name, const QByteArray& bytes) {
        // The QFile closes at the end of this function, so the bytes are in the file before the
        // caller goes on to Create.
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
    QString previous;
};

} // namespace

TEST(AniDecoder, DecodesOurGlobe) {
    TestApplication();
    QString why;
    const auto cursor = DecodeAni(globeBytes(), &why);
    ASSERT_TRUE(cursor) << why.toStdString();
    EXPECT_EQ(cursor->size, QSize(32, 32));
    // Asserted rather than expected, because the loop and the pixel checks below index frames and
    // steps by number.
    ASSERT_EQ(cursor->frames.size(), 16);
    ASSERT_EQ(cursor->steps.size(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(cursor->steps[i].frame, i);
        EXPECT_EQ(cursor->steps[i].durationMs, 100);
    }
    // A round globe: corners transparent, centre opaque, and it turns.
    const QImage& first = cursor->frames[0];
    EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(first.pixel(16, 16)), 255);
    EXPECT_NE(first, cursor->frames[4]);
}

// At 5 x 3 the rows need padding at every depth but 32: a 24-bit row has 15 bytes and is stored in
// ((5 * 24 + 31) / 32) * 4 = 16. Unequal sides also expose swapped width and height, and three
// rows expose an image left upside down.
TEST(AniDecoder, DecodesEveryBitDepthWithItsMask) {
    TestApplication();
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        AniSpec spec;
        spec.icons = {dibIcon(5, 3, bits, 0), dibIcon(5, 3, bits, 1)};
        QString why;
        const auto cursor = DecodeAni(buildAni(spec), &why);
        ASSERT_TRUE(cursor) << why.toStdString();
        ASSERT_EQ(cursor->frames.size(), 2);
        EXPECT_EQ(cursor->size, QSize(5, 3));
        for (int f = 0; f < 2; ++f) {
            const QImage& img = cursor->frames[f];
            // The mask made (0, 0) transparent; every other pixel is opaque.
            EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    // Only the transparency of the masked pixel is checked; its colour is left
                    // open.
                    if (x == 0 && y == 0) continue;
                    const QRgb got = img.pixel(x, y);
                    EXPECT_EQ(qAlpha(got), 255);
                    QRgb want;
                    if (bits <= 8) {
                        const int colours = 1 << bits;
                        // Repeats the palette rule of dibIcon. At 4 bits, pixel (4, 2) of frame 1
                        // has index 7 and grey 7 * 255 / 15 = 119; at 1 bit the same pixel has
                        // index 7 % 2 = 1 and is white.
                        const int g = ((x + y + f) % colours) * 255 / (colours - 1);
                        want = qRgb(g, g, g);
                    } else {
                        // The 32-bit fixture stores an alpha of 0 in each pixel while this colour
                        // has 255, so the decoder must take opacity from the mask.
                        want = fixturePixel(f, x, y);
                    }
                    EXPECT_EQ(got, want) << "pixel " << x << "," << y << " frame " << f;
                }
        }
    }
}

TEST(AniDecoder, DecodesPngFrames) {
    TestApplication();
    AniSpec spec;
    // pngIcon writes type 2, a cursor, where dibIcon writes type 1, an icon; both have to be
    // accepted as frames.
    spec.icons = {pngIcon(7, 4, 0)};
    const auto cursor = DecodeAni(buildAni(spec));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->size, QSize(7, 4));
    EXPECT_EQ(cursor->frames[0].pixel(6, 3), fixturePixel(0, 6, 3));
}

TEST(AniDecoder, PlaysTheSequenceAtItsRates) {
    TestApplication();
    AniSpec spec;
    spec.icons = {dibIcon(2, 2, 24, 0), dibIcon(2, 2, 24, 1)};
    // Two frames give three steps, since steps follow the sequence and not the frames. Rates
    // belong to steps as well and count sixtieths of a second: 60 becomes 1000 ms and 3 becomes 50
    // ms.
    spec.sequence = {1, 0, 1};
    spec.rates = {60, 3, 0};
    const auto cursor = DecodeAni(buildAni(spec));
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->steps.size(), 3);
    EXPECT_EQ(cursor->steps[0].frame, 1);
    EXPECT_EQ(cursor->steps[0].durationMs, 1000);
    EXPECT_EQ(cursor->steps[1].frame, 0);
    EXPECT_EQ(cursor->steps[1].durationMs, 50);
    EXPECT_EQ(cursor->steps[2].frame, 1);
    EXPECT_GT(cursor->steps[2].durationMs, 0); // a zero rate must not spin
}

TEST(AniDecoder, RefusesMalformedFiles) {
    TestApplication();
    // Starts from a two-frame file without faults and lets the caller change one thing, so that a
    // refusal can be put down to that change.
    auto with = [](auto change) {
        AniSpec s;
        s.icons = {dibIcon(4, 4, 32, 0), dibIcon(4, 4, 32, 1)};
        change(s);
        return buildAni(s);
    };
    QByteArray badRiff = with([](AniSpec&) {});
    // Bytes 8 to 11 hold the form type, after the tag and the size. The replacement is as long as
    // the original, so the sizes still agree.
    badRiff.replace(8, 4, "AVI ");
    QByteArray chunkTooLong = with([](AniSpec&) {});
    // The anih tag sits at 12 and its size at 16, low byte first: 36 becomes 0xFFFF = 65535, more
    // than the whole file holds.
    chunkTooLong[16] = char(0xFF); // anih size
    chunkTooLong[17] = char(0xFF);
    QByteArray hugeIcon = dibIcon(4, 4, 32, 0);
    // The bitmap header starts at 22, after the icon directory and its entry, and the width is 4
    // bytes into it. Clearing its lowest byte and setting its third gives 0x00010000.
    hugeIcon[22 + 4] = char(0x00); // width 65536
    hugeIcon[22 + 6] = char(0x01);
    QByteArray compressed = dibIcon(4, 4, 8, 0);
    // Offset 16 of the bitmap header is the compression field, where 0 means plain rows.
    compressed[22 + 16] = 1;
    // dibIcon has no case for 16 bits and leaves the rows zero; the depth in the header is what
    // counts here.
    QByteArray sixteenBit = dibIcon(4, 4, 16, 0);
    QByteArray imageOutside = dibIcon(4, 4, 24, 0);
    // The offset goes from 22 to 127, and the icon is 22 + 40 + 48 + 16 = 126 bytes long.
    imageOutside[18] = char(0x7F); // image offset far beyond the chunk
    QByteArray notIcon = dibIcon(4, 4, 24, 0);
    notIcon[2] = 9;

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"not RIFF ACON", badRiff},
        {"chunk longer than the file", chunkTooLong},
        {"no anih", with([](AniSpec& s) { s.withHeader = false; })},
        {"no frames", with([](AniSpec& s) { s.icons.clear(); })},
        {"raw bitmap frames", with([](AniSpec& s) { s.attributes = 0; })},
        {"sequence names a missing frame", with([](AniSpec& s) {
             s.sequence = {0, 5};
         })},
        {"frame too large", with([&](AniSpec& s) { s.icons = {hugeIcon}; })},
        {"compressed frame", with([&](AniSpec& s) { s.icons = {compressed}; })},
        {"16-bit frame", with([&](AniSpec& s) { s.icons = {sixteenBit}; })},
        {"image outside its icon", with([&](AniSpec& s) { s.icons = {imageOutside}; })},
        {"frame that is no icon", with([&](AniSpec& s) { s.icons = {notIcon}; })},
        {"too many frames", with([](AniSpec& s) {
             s.icons.clear();
             // The <= adds one frame more than the limit; 1 x 1 frames keep the file small.
             for (int i = 0; i <= kAniMaxFrames; ++i) s.icons.append(dibIcon(1, 1, 1, 0));
         })},
        {"too many steps", with([](AniSpec& s) { s.sequence = QList<uint32_t>(kAniMaxSteps + 1, 0); })},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_FALSE(DecodeAni(c.bytes, &why)) << c.name;
        // An empty input may be refused without a reason, but any other refusal must give one. The
        // string is new for each case, so an earlier reason cannot stand in for a missing one.
        EXPECT_FALSE(c.bytes.isEmpty() ? false : why.isEmpty()) << c.name;
    }
}

// Cuts at every length below 200, where the file's headers are, then at every 97th byte to keep
// the run short. Each cut must be refused.
TEST(AniDecoder, EveryTruncationOfTheGlobeIsRefusedOrDecodedSafely) {
    TestApplication();
    const QByteArray globe = globeBytes();
    // With an empty file the loop would not run once and the test would pass without checking
    // anything.
    ASSERT_FALSE(globe.isEmpty());
    // Cutting anywhere before the end loses at least part of the last frame.
    for (qsizetype n = 0; n < globe.size(); n += (n < 200 ? 1 : 97))
        EXPECT_FALSE(DecodeAni(globe.left(n))) << "cut at " << n;
}

TEST_F(InTempFolder, LoadRefusesWhatIsNoRegularFile) {
    QString why;
    EXPECT_FALSE(LoadAniFile(dir.path() + "/missing.ani", &why));
    EXPECT_FALSE(LoadAniFile(dir.path(), &why));
#if !defined(_WIN32)
    // Opening a FIFO would block until a writer came.
    ASSERT_EQ(::system(qPrintable("mkfifo '" + dir.path() + "/fifo.ani'")), 0);
    EXPECT_FALSE(LoadAniFile(dir.path() + "/fifo.ani", &why));
    // This device has no end, so reading it whole would never return.
    EXPECT_FALSE(LoadAniFile("/dev/zero", &why));
#endif
}

TEST_F(InTempFolder, CreateShowsTheCursorAtItsPlaceAndSize) {
    writeFile("globe.ani", globeBytes());
    QWidget parent;
    CAniView view;
    // Before a window exists, writes are ignored.
    view.setLeft(30);
    view.setTop(40);
    EXPECT_EQ(view.Left(), 0);
    EXPECT_EQ(view.Top(), 0);
    EXPECT_EQ(view.hWnd(), nullptr);
    EXPECT_EQ(view.hCursor(), nullptr);

    ASSERT_TRUE(view.Create("globe.ani", &parent, 10, 10));
    ASSERT_NE(view.hWnd(), nullptr);
    ASSERT_NE(view.hCursor(), nullptr);
    EXPECT_EQ(view.hWnd()->parentWidget(), &parent);
    EXPECT_EQ(view.Left(), 10);
    EXPECT_EQ(view.Top(), 10);
    EXPECT_EQ(view.width(), 32);
    EXPECT_EQ(view.height(), 32);
    EXPECT_EQ(view.hWnd()->geometry(), QRect(10, 10, 32, 32));

    view.setTop(20);
    EXPECT_EQ(view.Top(), 20);
    EXPECT_EQ(view.hWnd()->pos(), QPoint(10, 20));
    view.setLeft(3);
    EXPECT_EQ(view.hWnd()->pos(), QPoint(3, 20));

    // It animates: the steps go round.
    auto* window = qobject_cast<AniWindow*>(view.hWnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->currentStep(), 0);
    // Steps are taken by hand, so the test waits for no timer. The globe has 16 steps: the
    // sixteenth call comes back to 0 and the next one reaches 1.
    for (int i = 0; i < 16; ++i) window->advance();
    EXPECT_EQ(window->currentStep(), 0);
    window->advance();
    EXPECT_EQ(window->currentStep(), 1);
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(32, 32));
}

TEST_F(InTempFolder, ASecondCreateReplacesOnlyOnSuccess) {
    writeFile("globe.ani", globeBytes());
    AniSpec small;
    small.icons = {dibIcon(8, 6, 24, 0)};
    writeFile("small.ani", buildAni(small));
    writeFile("broken.ani", globeBytes().left(500));
    QWidget parent;
    CAniView view;
    ASSERT_TRUE(view.Create("globe.ani", &parent, 10, 10));
    // A QPointer turns null when its widget is destroyed, which lets the test see the old window
    // go without touching freed memory.
    QPointer<QWidget> first = view.hWnd();
    const AniCursor* firstCursor = view.hCursor();

    // A failed Create changes nothing.
    EXPECT_FALSE(view.Create("broken.ani", &parent, 50, 50));
    EXPECT_FALSE(view.Create("missing.ani", &parent, 50, 50));
    // The file is good here, so the missing parent alone has to make Create fail.
    EXPECT_FALSE(view.Create("small.ani", nullptr, 50, 50));
    EXPECT_EQ(view.hWnd(), first.data());
    EXPECT_EQ(view.hCursor(), firstCursor);
    EXPECT_EQ(view.Left(), 10);
    // Also catches a window that a failed Create built and left behind under the parent.
    EXPECT_EQ(parent.findChildren<AniWindow*>().size(), 1);

    ASSERT_TRUE(view.Create("small.ani", &parent, 5, 7));
    EXPECT_TRUE(first.isNull()); // the old window is gone
    EXPECT_NE(view.hWnd(), nullptr);
    EXPECT_EQ(view.hCursor()->size, QSize(8, 6));
    EXPECT_EQ(view.Left(), 5);
    EXPECT_EQ(view.Top(), 7);
    EXPECT_EQ(view.width(), 8);
    EXPECT_EQ(view.height(), 6);
    EXPECT_EQ(parent.findChildren<AniWindow*>().size(), 1);
}

TEST_F(InTempFolder, ReleaseDestroysTheWindowAndAParentMayGoFirst) {
    writeFile("globe.ani", globeBytes());
    QWidget parent;
    QPointer<QWidget> window;
    {
        // The view ends with this block while the parent lives on, so the view itself has to
        // destroy the window.
        CAniView view;
        ASSERT_TRUE(view.Create("globe.ani", &parent, 10, 10));
        window = view.hWnd();
    }
    EXPECT_TRUE(window.isNull());

    // The parent destroying the window first leaves the view with nothing to free.
    auto* parent2 = new QWidget;
    CAniView view;
    ASSERT_TRUE(view.Create("globe.ani", parent2, 10, 10));
    delete parent2;
    EXPECT_EQ(view.hWnd(), nullptr);
    view.setTop(99); // no window: ignored, and no crash
    // The last position set while the window existed is kept.
    EXPECT_EQ(view.Top(), 10);
}

TEST_F(InTempFolder, WaitDialogShowsTheGlobeFromTheCurrentFolder) {
    writeFile("globe.ani", globeBytes());
    frmAGUARDE& dlg = WaitDialog();
    ASSERT_TRUE(WaitDialogLoaded());
    ASSERT_NE(dlg.aniView, nullptr);
    QPointer<QWidget> globe = dlg.aniView->hWnd();
    ASSERT_FALSE(globe.isNull());
    EXPECT_EQ(globe->parentWidget(), dlg.client());
    EXPECT_EQ(globe->window(), &dlg);
    EXPECT_EQ(globe->pos(), QPoint(10, 10));
    EXPECT_EQ(dlg.lblTITULO->text(), "Aguarde, processando...");
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.isModal());

    dlg.Mensagem("Processando...");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Processando...");
    EXPECT_EQ(dlg.lblTITULO->text(), "Processando...");
    // The label is fitted to each new text.
    EXPECT_EQ(dlg.lblTITULO->size(), dlg.lblTITULO->sizeHint());
    // No close, minimise or maximise button; a tool window.
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(dlg.windowFlags() & Qt::WindowType_Mask, HasDisplay() ? Qt::Tool : Qt::Dialog);

    dlg.Mensagem("Enviando...");
    EXPECT_EQ(dlg.lblTITULO->text(), "Enviando...");
    EXPECT_EQ(&WaitDialog(), &dlg);

    // Unloading destroys the window and the cursor; the next use loads anew.
    UnloadWaitDialog();
    // From here dlg refers to a destroyed form, so only the QPointer and a new WaitDialog() are
    // used.
    EXPECT_FALSE(WaitDialogLoaded());
    EXPECT_TRUE(globe.isNull());
    EXPECT_NE(WaitDialog().aniView->hWnd(), nullptr);
}

TEST_F(InTempFolder, WaitDialogWithoutTheGlobeShowsItsTextAlone) {
    frmAGUARDE& dlg = WaitDialog();
    // The view object exists even when its file does not; callers need to test hWnd, not aniView.
    EXPECT_EQ(dlg.aniView->hWnd(), nullptr);
    EXPECT_EQ(dlg.aniView->hCursor(), nullptr);
    dlg.Mensagem("Aguarde...");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.lblTITULO->text(), "Aguarde...");
    EXPECT_TRUE(dlg.findChildren<AniWindow*>().isEmpty());
}

TEST_F(InTempFolder, WaitDialogCaptionIsTranslatedEachTimeItIsShown) {
    HostFolder host;
    host.writeParentFile("cfglan.ini", "1\r\n");
    SetProgramFolder(host.programs());
    // The language file and the program folder have to be in place before the translator is
    // loaded.
    frmAGUARDE& dlg = WaitDialog(Translator::Load());
    dlg.Mensagem("Processing...");
    EXPECT_EQ(dlg.windowTitle(), "Processing...");
    // Shown again: the translated caption has no entry of its own and stays.
    dlg.Mensagem("Sending...");
    EXPECT_EQ(dlg.windowTitle(), "Processing...");
    // The label follows each message, while the caption keeps its text.
    EXPECT_EQ(dlg.lblTITULO->text(), "Sending...");
    UnloadWaitDialog();
}
