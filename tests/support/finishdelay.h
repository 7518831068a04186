#ifndef QUOREL_TESTS_SUPPORT_FINISHDELAY_H
#define QUOREL_TESTS_SUPPORT_FINISHDELAY_H

#include <QtGlobal>

// Checks that a launcher ended by its 200 ms timer after its viewer's "2": at
// endedAt, not before and within a second of finishedAt, the moment the "2" was
// written (both in microseconds since the epoch). A second is room enough for a
// loaded machine but not for a timer much longer than 200 ms. A failed check
// records the failure and returns; the caller then returns as well:
//     checkFinishDelay(finishedAt, endedAt);
//     if (QTest::currentTestFailed()) return;
void checkFinishDelay(qint64 finishedAt, qint64 endedAt);

#endif
