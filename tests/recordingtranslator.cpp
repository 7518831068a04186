/*
 * Installs the translator for its own lifetime and logs every translate call in a mutable list, so
 * contextsOf can later report which contexts a source text was looked up under.
 */
#include "recordingtranslator.h"

#include <QCoreApplication>
#include <QStringList>

RecordingTranslator::RecordingTranslator()
{
    QCoreApplication::installTranslator(this);
}

RecordingTranslator::~RecordingTranslator()
{
    QCoreApplication::removeTranslator(this);
}

QString RecordingTranslator::translate(const char *context, const char *sourceText, const char *disambiguation,
                                       int n) const
{
    Q_UNUSED(n);
    // A null or empty disambiguation both count as none.
    const bool disambiguated = disambiguation && *disambiguation;
    // Source texts are UTF-8, the Polish ones included.
    m_calls.append({ QString::fromUtf8(context), QString::fromUtf8(sourceText), disambiguated });
    // An empty result lets Qt fall back to the source text, so a disambiguated text reaches the
    // screen untagged.
    if (disambiguated)
        return QString();
    // For example, context "Launcher" and source "Ready" give "[Launcher] Ready".
    return translation(m_calls.last().context, m_calls.last().sourceText);
}

QString RecordingTranslator::translation(const QString &context, const QString &sourceText)
{
    return QLatin1Char('[') + context + QStringLiteral("] ") + sourceText;
}

QStringList RecordingTranslator::contextsOf(const QString &sourceText) const
{
    QStringList contexts;
    for (const Call &call : m_calls) {
        if (call.sourceText == sourceText)
            contexts << (call.disambiguated ? call.context + QStringLiteral(" (disambiguated)") : call.context);
    }
    return contexts;
}
