// Big and odd command lines through the real launcher: each argument reaches
// the viewer byte for byte and in order, followed by "-p" and the token.
// (The small cases are in tst_launcher.)

#include "medium.h"

#include <QJsonArray>
#include <QTest>

class tst_Arguments : public QObject
{
    Q_OBJECT

private slots:
    void reachViewerExactly_data();
    void reachViewerExactly();
};

void tst_Arguments::reachViewerExactly_data()
{
    QTest::addColumn<QStringList>("given");

    const QString odd = QStringLiteral("zażółć gęślą jaźń");
    QStringList thousand;
    // The number is padded to four digits, and when i % 7 is 0 the quoted part is a backslash
    // instead of x: 14 gives 0014 ... "\" and 15 gives 0015 ... "x".
    for (int i = 0; i < 1000; ++i)
        thousand << QStringLiteral("%1 %2 \"%3\"").arg(i, 4, 10, QLatin1Char('0')).arg(odd).arg(i % 7 ? "x" : "\\");
    QTest::newRow("1,000 arguments") << thousand;

    QString big;
    // Sixteen characters appended until at least 32768 gives exactly 2048 copies, 32 KiB.
    while (big.size() < 32 * 1024)
        big += QStringLiteral("0123456789abcdef");
    QTest::newRow("one argument of 32 KiB") << QStringList({ "before", big, "after" });

    QString bigOdd;
    // The limit counts UTF-8 bytes, since the Polish letters take two bytes each; the loop stops
    // at or just past 32 KiB less 64.
    while (bigOdd.toUtf8().size() < 32 * 1024 - 64)
        bigOdd += odd + QLatin1Char('\n');
    QTest::newRow("32 KiB of non-ASCII letters and newlines") << QStringList({ bigOdd });

    QTest::newRow("spaces, quotes, backslashes, newlines")
        << QStringList({ " leading and trailing ", "a\"b", "'single'", "\\\\server\\share\\", "C:\\Program Files\\x\\",
                         "two\nlines", "\r\n", "\t", "\"", "\\\"", "$HOME", "*", "; rm -rf", "`x`", "" });
    QTest::newRow("non-ASCII letters") << QStringList({ odd, odd.toUpper(), QStringLiteral("Żółw ✓ 画像 𝄞") });
    // A "-p" given by the caller must pass through unchanged, while the launcher's own "-p" pair
    // still comes last.
    QTest::newRow("the caller's own -p among others")
        << QStringList({ "study.dcm", "-p", "x", "-p", "35", "--", "-p" });
}

void tst_Arguments::reachViewerExactly()
{
    QFETCH(QStringList, given);

    Medium medium;
    QVERIFY(medium.isValid());
    // The viewer connects, writes the byte "2" and stays alive, so the launcher ends by its own
    // rule.
    QProcess *launcher = medium.launch(given, QStringLiteral("connect;write:32;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 1);

    const QStringList received = Medium::arguments(medium.viewers().first());
    // The launcher adds exactly two arguments of its own after the given ones.
    QCOMPARE(received.size(), given.size() + 2);
    for (int i = 0; i < given.size(); ++i)
        QVERIFY2(received.at(i) == given.at(i), qPrintable(QStringLiteral("argument %1").arg(i)));
    QCOMPARE(received.mid(given.size()), QStringList({ "-p", "35" }));
}

QTEST_GUILESS_MAIN(tst_Arguments)
#include "tst_arguments.moc"
