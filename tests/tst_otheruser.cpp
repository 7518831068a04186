// A peer of another user against the launcher of this one: the socket's own
// permission must keep it out. The folders on the way are opened for it, so
// that nothing else stops it; a peer of this user, the control, gets in.
// Needs root to run the peer as nobody; the control runs for anyone.

#include "medium.h"

#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

class tst_OtherUser : public QObject
{
    Q_OBJECT

private slots:
    void peer_data();
    void peer();
};

void tst_OtherUser::peer_data()
{
    QTest::addColumn<QStringList>("wrapper");
    QTest::addColumn<bool>("heard");

    QTest::newRow("nobody through setpriv")
        << QStringList({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" }) << false;
    QTest::newRow("nobody through runuser") << QStringList({ "runuser", "-u", "nobody", "--" }) << false;
    QTest::newRow("this user") << QStringList() << true;
}

void tst_OtherUser::peer()
{
    QFETCH(QStringList, wrapper);
    QFETCH(bool, heard);

    QString program = QStringLiteral(QUOREL_PEER);
    if (!wrapper.isEmpty()) {
        if (::geteuid() != 0)
            QSKIP("Only root can run a peer as another user");
        if (!::getpwnam("nobody"))
            QSKIP("There is no user nobody");
        program = QStandardPaths::findExecutable(wrapper.takeFirst());
        if (program.isEmpty())
            QSKIP("The program to change user is missing");
    }

    Medium medium;
    QVERIFY(medium.isValid());
    // The medium and its temporary folder may be passed through by anyone; the
    // peer is run from a copy inside, so that its own folder stops no one either.
    const QFileDevice::Permissions passable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(medium.path(), passable));
    QVERIFY(QFile::setPermissions(medium.tempPath(), passable));
    const QString peer = medium.filePath(QStringLiteral("quorel_peer"));
    QVERIFY(QFile::copy(QStringLiteral(QUOREL_PEER), peer));

    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;waitfile:go;write:32;stay"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("written 0 31")));

    const QStringList steps = { medium.socketPath(), QStringLiteral("probe"), QStringLiteral("connect"),
                                QStringLiteral("write:32"), QStringLiteral("hold:3"), QStringLiteral("write:3232") };
    QProcess *attacker = medium.startProgram(program, wrapper.isEmpty() ? steps : wrapper + QStringList(peer) + steps);
    QVERIFY2(medium.waitForProgramEvent(attacker, QStringLiteral("done")), qPrintable(medium.programEvents(attacker).join('\n')));
    const QString events = medium.programEvents(attacker).join('\n');
    qInfo("%s", qPrintable(events));

    // It reached the socket file, which lets in its owner only.
    const QString probe = medium.programEvents(attacker).value(0).section(QLatin1Char(' '), 1);
    if (probe.startsWith(QLatin1String("unreachable ")))
        QSKIP("A folder above the medium is closed to other users: the socket's permission is not what is tested");
    QVERIFY2(probe.startsWith(QLatin1String("reachable ")), qPrintable(probe));
    const uint mode = probe.section(QLatin1Char(' '), 1, 1).toUInt(nullptr, 8);
    QCOMPARE(mode & 077u, 0u);
    QCOMPARE(probe.section(QLatin1Char(' '), 2, 2), QString::number(::geteuid()));
    QCOMPARE(probe.section(QLatin1Char(' '), 4, 4) != QString::number(::geteuid()), !heard);

    if (heard) {
        // The control: this user's peer is the latest connection, and its "2" counts.
        QVERIFY(events.contains(QLatin1String(" connected 0")));
        checkEndedCleanly(medium, launcher);
        if (QTest::currentTestFailed()) return;
        checkEndedAfterFinish(medium, launcher, medium.programEventTime(attacker, QStringLiteral("writing")));
        if (QTest::currentTestFailed()) return;
    } else {
        QVERIFY(events.contains(QLatin1String(" connect-failed Permission denied")));
        QVERIFY(events.contains(QLatin1String(" hold-failed 0 Permission denied")));
        QVERIFY(!events.contains(QLatin1String(" sent ")));
        // Its bytes changed nothing: the launcher waits for the viewer's own "2".
        QCOMPARE(launcher->state(), QProcess::Running);
        medium.touch(QStringLiteral("go"));
        checkEndedCleanly(medium, launcher);
        if (QTest::currentTestFailed()) return;
        checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("write 0 32")));
        if (QTest::currentTestFailed()) return;
    }
    QVERIFY(Medium::isAlive(viewer));
}

QTEST_GUILESS_MAIN(tst_OtherUser)
#include "tst_otheruser.moc"
