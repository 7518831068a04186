#include "trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

namespace {

// Runs write with standard error redirected to a file and returns what arrived.
template <typename Write>
QByteArray captured(Write write)
{
    QTemporaryFile file;
    if (!file.open())
        return QByteArray("cannot capture");
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    write();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

const QString stamp = QStringLiteral("(\\d\\d)-(\\d\\d)-(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})");

using TraceWrite = void (*)();

} // namespace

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

private:
    // A line written before anything set the application name, which no test can undo.
    QByteArray m_lineBeforeName;
};

void tst_Trace::initTestCase()
{
    m_lineBeforeName = captured([] { writeTrace("%s: Startup application QuorelLoader .....", "main"); });
}

void tst_Trace::init()
{
    setTracedApplicationName(QStringLiteral("Quorel"));
}

void tst_Trace::nameEmptyUntilSet()
{
    // Qt itself would report the executable's name there.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + stamp + QStringLiteral("  main: Startup application QuorelLoader \\.\\.\\.\\.\\.\r\n$"))
                 .match(QString::fromUtf8(m_lineBeforeName)).hasMatch(),
             m_lineBeforeName.constData());

    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorel"));
    const QByteArray after = captured([] { writeTrace("%s: Startup application quorel_cdrom64.exe .....", "main"); });
    QVERIFY2(QRegularExpression(QStringLiteral("^") + stamp + QStringLiteral(" Quorel main: Startup application quorel_cdrom64\\.exe \\.\\.\\.\\.\\.\r\n$"))
                 .match(QString::fromUtf8(after)).hasMatch(),
             after.constData());
}

void tst_Trace::lineLayout_data()
{
    QTest::addColumn<TraceWrite>("write");
    QTest::addColumn<QByteArray>("tail");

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
    QCOMPARE(line.size(), 23 + tail.size());
    QVERIFY2(line.endsWith(tail), line.constData());
    QCOMPARE(line.count('\n'), 1);
}

void tst_Trace::longMessageIsWhole()
{
    const QByteArray message = QByteArray(100000, 'x') + "end.....";
    const QByteArray line = captured([&] { writeTrace("%s: %s", "main", message.constData()); });
    QVERIFY(line.endsWith(" Quorel main: " + message + "\r\n"));
}

void tst_Trace::timestampIsLocalNow()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString line = QString::fromUtf8(captured([] { writeTrace("%s", "now"); }));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QDateTime written = QDateTime::fromString(line.left(23), QStringLiteral("dd-MM-yyyy hh:mm:ss.zzz"));
    QVERIFY2(written.isValid(), qPrintable(line));
    QVERIFY(written >= before && written <= after);
}

QTEST_GUILESS_MAIN(tst_Trace)
#include "tst_trace.moc"
