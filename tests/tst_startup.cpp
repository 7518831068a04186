/*
 * Tests the start-up helpers. CrtRandom must give fixed draw sequences per seed. pipeTokens and
 * pipeToken must give those draws as decimal strings. viewerArguments must build the viewer's
 * command line around a token. viewerProgram must pick a path from a bool, and
 * setApplicationIdentity must set the QCoreApplication names. Each slot paired with a _data slot
 * runs once per row.
 */
#include "crtrandom.h"
#include "startup.h"

#include <QCoreApplication>
#include <QTest>

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void runtimeGenerator_data();
    void runtimeGenerator();
    void pipeTokens();
    void viewerArguments_data();
    void viewerArguments();
    void viewerProgram();
    void identity();
};

void tst_Startup::runtimeGenerator_data()
{
    QTest::addColumn<uint>("seed");
    QTest::addColumn<QList<int>>("draws");

    // Draws of the Windows C runtime's rand() after srand(seed).
    QTest::newRow("seed 1") << 1u << QList<int>({ 41, 18467, 6334, 26500, 19169 });
    // This seed is the one the pipe tokens start from, so its first draw, 35, is also the token
    // expected in pipeTokens and viewerArguments.
    QTest::newRow("all bits set") << 4294967295u << QList<int>({ 35 });
}

void tst_Startup::runtimeGenerator()
{
    QFETCH(uint, seed);
    QFETCH(QList<int>, draws);

    CrtRandom random(seed);
    // All draws come from one generator in sequence, so a row checks their order as well as their
    // values.
    for (int draw : draws)
        QCOMPARE(random.next(), draw);
}

void tst_Startup::pipeTokens()
{
    // The first 16 draws after the seed 4294967295, tried in this order.
    const QStringList expected = { "35", "29739", "3374", "11141", "31308", "7870", "5253", "2445",
                                   "26706", "3992", "6001", "28056", "11771", "16503", "31113", "31351" };
    // The leading :: is needed because the slot of the same name hides the free function inside
    // the class.
    QCOMPARE(::pipeTokens(), expected);
    QCOMPARE(pipeToken(), QStringLiteral("35"));
}

void tst_Startup::viewerArguments_data()
{
    QTest::addColumn<QStringList>("application");
    QTest::addColumn<QStringList>("expected");

    // The first entry of the application's list is dropped and the rest kept in order before "-p"
    // and the token, e.g. {first, "a", "b"} gives {"a", "b", "-p", "35"}.
    QTest::newRow("no arguments") << QStringList({ "QuorelLoader" }) << QStringList({ "-p", "35" });
    QTest::newRow("two, in order") << QStringList({ "QuorelLoader", "a", "b" }) << QStringList({ "a", "b", "-p", "35" });
    QTest::newRow("empty argument stays") << QStringList({ "QuorelLoader", "" }) << QStringList({ "", "-p", "35" });
    // A caller's own "-p" is passed through untouched, so two "-p" pairs reach the viewer with the
    // token's pair last.
    QTest::newRow("caller's -p goes first") << QStringList({ "QuorelLoader", "-p", "x" })
                                            << QStringList({ "-p", "x", "-p", "35" });
    QTest::newRow("non-ASCII") << QStringList({ "QuorelLoader", "Badanie Łódź.dcm" })
                               << QStringList({ "Badanie Łódź.dcm", "-p", "35" });
}

void tst_Startup::viewerArguments()
{
    QFETCH(QStringList, application);
    QFETCH(QStringList, expected);
    QCOMPARE(::viewerArguments(application, pipeToken()), expected);
}

void tst_Startup::viewerProgram()
{
    // Both results are relative paths that differ only in the folder chosen by the bool.
    QCOMPARE(::viewerProgram(true), QStringLiteral("Win64/quorel_cdrom.exe"));
    QCOMPARE(::viewerProgram(false), QStringLiteral("Win32/quorel_cdrom.exe"));
}

void tst_Startup::identity()
{
    setApplicationIdentity();
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Veltrona"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("veltrona.example"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorel"));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
