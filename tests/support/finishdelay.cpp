/*
 * Asserts that both moments were recorded and that endedAt follows finishedAt by at least 195000
 * and under 1000000 microseconds.
 */
#include "finishdelay.h"

#include <QTest>

void checkFinishDelay(qint64 finishedAt, qint64 endedAt)
{
    QVERIFY2(finishedAt > 0, "no moment of the \"2\"");
    QVERIFY2(endedAt > 0, "the launcher has not ended");
    const qint64 delay = endedAt - finishedAt;
    // Qt's coarse timers may fire a few milliseconds early.
    QVERIFY2(delay >= 195000, qPrintable(QStringLiteral("ended %1 us after the \"2\"").arg(delay)));
    // For example, 1000 and 201000 give a delay of 200000, which passes.
    QVERIFY2(delay < 1000000, qPrintable(QStringLiteral("ended %1 us after the \"2\"").arg(delay)));
}
