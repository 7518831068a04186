#include "startup.h"
#include "crtrandom.h"
#include "platform.h"
#include "trace.h"

#include <QCoreApplication>

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrona.example"));
    setTracedApplicationName(QStringLiteral("Quorel"));
}

QString pipeToken()
{
    CrtRandom random(4294967295u);
    return QString::number(random.next(), 10);
}

QStringList viewerArguments(const QStringList &applicationArguments, const QString &token)
{
    QStringList arguments = applicationArguments.mid(1);
    arguments << QStringLiteral("-p") << token;
    return arguments;
}

QString viewerProgram(bool wow64)
{
    return QString::fromLatin1(wow64 ? viewerPath64 : viewerPath32);
}
