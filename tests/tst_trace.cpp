/*
 * Tests the line writeTrace puts on standard error. A line must hold a stamp matching
 * TraceStamp::pattern, the traced application name, the formatted message and "\r\n". captured
 * points descriptor 2 at a temporary file for one call and returns what arrived. initTestCase
 * records a line before any name is set, because init sets the name before every test and nothing
 * can unset it. The last test runs the real launcher under several locales, and its two start-up
 * lines must keep ASCII digits and a current local time.
 */
#include "trace.h"

#include <tracestamp.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

namespace {

// Runs write with standard error redirected to a file and returns what arrived.
template <typename Write>
QByteArray captured(Write write)
{
    QTemporaryFile file;
    // An unopened file yields text that fails every later comparison instead of stopping the test.
    if (!file.open())
        return QByteArray("cannot capture");
    // The original descriptor is duplicated first so it can be restored after dup2 redirects
    // descriptor 2 to the file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    write();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Writes through descriptor 2 moved the shared offset, so the file is rewound before reading.
    file.seek(0);
    return file.readAll();
}

using TraceWrite = void (*)();

} // namespace

// Registering the function-pointer type lets it serve as a QTest data column.
Q_DECLARE_METATYPE(TraceWrite)

class tst_Trace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nameEmptyUntilSet();
    void lineLayout_data();
    void lineLayout();
    void longMessageIsWhole();
    void timestampIsLocalNow();
    void launcherStampUnderLocale_data();
    void launcherStampUnderLocale();

private:
    // A line written before anything set the application name, which no test can undo.
    QByteArray m_lineBeforeName;
};

void tst_Trace::initTestCase()
{
    // Runs before the first init, so this is the only line written with no name set.
    m_lineBeforeName = captured([] { writeTrace("%s: Startup application QuorelLoader .....", "main"); });
}

void tst_Trace::init()
{
    // Setting the name before every test makes each line carry the same name, which the expected
    // tails rely on.
    setTracedApplicationName(QStringLiteral("Quorel"));
}

void tst_Trace::nameEmptyUntilSet()
{
    // Qt itself would report the executable's name there.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + TraceStamp::pattern() + QStringLiteral("  main: Startup application QuorelLoader \\.\\.\\.\\.\\.\r\n$"))
                 .match(QString::fromUtf8(m_lineBeforeName)).hasMatch(),
             m_lineBeforeName.constData());

    // init set the name through the trace helper, and QCoreApplication reports the same value.
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorel"));
    const QByteArray after = captured([] { writeTrace("%s: Startup application quorel_cdrom64.exe .....", "main"); });
    QVERIFY2(QRegularExpression(QStringLiteral("^") + TraceStamp::pattern() + QStringLiteral(" Quorel main: Startup application quorel_cdrom64\\.exe \\.\\.\\.\\.\\.\r\n$"))
                 .match(QString::fromUtf8(after)).hasMatch(),
             after.constData());
}

void tst_Trace::lineLayout_data()
{
    QTest::addColumn<TraceWrite>("write");
    QTest::addColumn<QByteArray>("tail");

    // Even a null format gives a full line: stamp, name, empty message and line end.
    QTest::newRow("null format") << TraceWrite([] { writeTrace(nullptr); }) << QByteArray(" Quorel \r\n");
    QTest::newRow("empty format") << TraceWrite([] { writeTrace("%s", ""); }) << QByteArray(" Quorel \r\n");
    QTest::newRow("UTF-8 message") << TraceWrite([] { writeTrace("%s: %s", "main", "Trwa wczytywanie badania ... zażółć"); })
                                   << QByteArray(" Quorel main: Trwa wczytywanie badania ... za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\r\n");
    QTest::newRow("numbers") << TraceWrite([] { writeTrace("%s %d %05.1f", "x", -7, 2.5); }) << QByteArray(" Quorel x -7 002.5\r\n");
}

void tst_Trace::lineLayout()
{
    QFETCH(TraceWrite, write);
    QFETCH(QByteArray, tail);
    const QByteArray line = captured(write);
    // The part before the tail is 23 bytes in every row, so the stamp has a fixed width.
    QCOMPARE(line.size(), 23 + tail.size());
    QVERIFY2(line.endsWith(tail), line.constData());
    // Exactly one newline, so the message adds no line break of its own.
    QCOMPARE(line.count('\n'), 1);
}

void tst_Trace::longMessageIsWhole()
{
    // Over 100000 bytes, so the whole message, end marker included, must pass through uncut.
    const QByteArray message = QByteArray(100000, 'x') + "end.....";
    const QByteArray line = captured([&] { writeTrace("%s: %s", "main", message.constData()); });
    QVERIFY(line.endsWith(" Quorel main: " + message + "\r\n"));
}

void tst_Trace::timestampIsLocalNow()
{
    // One second of slack on each side of the call.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString line = QString::fromUtf8(captured([] { writeTrace("%s", "now"); }));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // parse reads the stamp at the start of the line as a local time, comparable with
    // currentDateTime.
    const QDateTime written = TraceStamp::parse(line);
    QVERIFY2(written.isValid(), qPrintable(line));
    QVERIFY(written >= before && written <= after);
}

void tst_Trace::launcherStampUnderLocale_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("locale");

    // Qt takes the locale's name from the environment and its data from its own
    // tables, so these need no system locale data. Qt 5 writes the dates of all
    // but the last two in the locale's own digits.
    QTest::newRow("LC_ALL ar_EG, Arabic-Indic") << "LC_ALL" << "ar_EG.UTF-8";
    // The same locale through LANG and then LC_NUMERIC, not only LC_ALL.
    QTest::newRow("LANG ar_EG") << "LANG" << "ar_EG.UTF-8";
    QTest::newRow("LC_NUMERIC ar_EG") << "LC_NUMERIC" << "ar_EG.UTF-8";
    QTest::newRow("fa_IR, Persian") << "LC_ALL" << "fa_IR.UTF-8";
    QTest::newRow("mr_IN, Devanagari") << "LC_ALL" << "mr_IN.UTF-8";
    QTest::newRow("bn_BD, Bengali") << "LC_ALL" << "bn_BD.UTF-8";
    QTest::newRow("my_MM, Myanmar") << "LC_ALL" << "my_MM.UTF-8";
    QTest::newRow("pl_PL") << "LC_ALL" << "pl_PL.UTF-8";
    QTest::newRow("C") << "LC_ALL" << "C.UTF-8";
}

void tst_Trace::launcherStampUnderLocale()
{
    QFETCH(QString, variable);
    QFETCH(QString, locale);

    // The real launcher in an empty folder: it finds no viewer and ends at its
    // first check, after both start-up trace lines. Its channel's socket goes
    // to the folder, away from other launchers.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every locale variable is removed so only the one under test decides the launcher's locale.
    for (const QString &name : environment.keys()) {
        if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_")))
            environment.remove(name);
    }
    environment.insert(variable, locale);
    // offscreen lets the launcher start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(folder.path());
    // Standard output is discarded; only standard error is read.
    launcher.setStandardOutputFile(QProcess::nullDevice());
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    launcher.start(QStringLiteral(QUOREL_LAUNCHER), QStringList());
    QVERIFY(launcher.waitForStarted());
    // On timeout the launcher is killed and reaped before the check fails, so no process outlives
    // the test.
    const bool ended = launcher.waitForFinished(30000);
    if (!ended) {
        launcher.kill();
        launcher.waitForFinished();
    }
    QVERIFY(ended);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // Finding no viewer still ends the launcher with code 0.
    QCOMPARE(launcher.exitCode(), 0);

    // In ASCII digits, whatever the locale's own.
    const QRegularExpression asciiStamp(QLatin1Char('^') + TraceStamp::pattern() + QLatin1Char(' '));
    // Lines end in "\r\n", and only the start-up lines are checked.
    const QStringList lines = QString::fromUtf8(launcher.readAllStandardError()).split(QStringLiteral("\r\n"));
    int traced = 0;
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String(" main: Startup application ")))
            continue;
        ++traced;
        QVERIFY2(asciiStamp.match(line).hasMatch(), qPrintable(line));
        const QDateTime written = TraceStamp::parse(line);
        QVERIFY2(written.isValid() && written >= before && written <= after, qPrintable(line));
    }
    // Exactly two start-up lines must appear, each with an ASCII stamp inside the time window.
    QCOMPARE(traced, 2);
}

QTEST_GUILESS_MAIN(tst_Trace)
#include "tst_trace.moc"
