#include "startup.h"
#include "crtrandom.h"
#include "platform.h"
#include "trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace {
// How many names a launcher tries before it gives up listening.
const int pipeTokenDraws = 16;
} // namespace

void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 declares the program DPI-aware, so the system stretches nothing, yet
    // scales only its fonts: the window stays 800 x 600 pixels and the status
    // text no longer fits its line.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Pictures are drawn at the screen's resolution rather than enlarged from 1x.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 150 % stays 1.5: rounded to 2 the window would be 1600 x 1200, taller than
    // a 1080-line screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

void setApplicationIdentity()
{
    // The maker's name is also the Windows version information's company: both
    // take it from app/CMakeLists.txt.
    QCoreApplication::setOrganizationName(QStringLiteral(QUOREL_ORGANIZATION_NAME));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrona.example"));
    setTracedApplicationName(QStringLiteral("Quorel"));
}

QStringList pipeTokens()
{
    CrtRandom random(4294967295u);
    QStringList tokens;
    for (int draw = 0; draw < pipeTokenDraws; ++draw)
        tokens << QString::number(random.next(), 10);
    return tokens;
}

QString pipeToken()
{
    return pipeTokens().first();
}

QStringList viewerArguments(const QStringList &applicationArguments, const QString &token)
{
    QStringList arguments = applicationArguments.mid(1);
    arguments << QStringLiteral("-p") << token;
    return arguments;
}

QString viewerProgram(bool wow64)
{
    const QString relative = QString::fromLatin1(wow64 ? viewerPath64 : viewerPath32);
#ifdef Q_OS_WIN
    // The system itself looks beside the launcher first.
    return relative;
#else
    const QDir launcherFolder(QCoreApplication::applicationDirPath());
    if (launcherFolder.canonicalPath() == QDir::current().canonicalPath())
        return relative;
    const QString beside = launcherFolder.filePath(relative);
    return QFileInfo(beside).isFile() ? beside : relative;
#endif
}
