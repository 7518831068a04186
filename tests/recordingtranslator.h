#ifndef QUOREL_TESTS_RECORDINGTRANSLATOR_H
#define QUOREL_TESTS_RECORDINGTRANSLATOR_H

#include <QList>
#include <QString>
#include <QTranslator>

// A translator that shows which translation calls a text went through. It
// records every call and translates each call that passes no disambiguation
// into "[context] source text", so a text that reaches the screen with the
// wrong context, a disambiguation or no translation call at all differs from
// what the test expects. It is installed for as long as it lives.
class RecordingTranslator : public QTranslator
{
public:
    struct Call {
        QString context;
        QString sourceText;
        bool disambiguated;
    };

    RecordingTranslator();
    ~RecordingTranslator() override;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;

    static QString translation(const QString &context, const QString &sourceText);
    // The calls for sourceText, as "context" or "context (disambiguated)", for a comparison.
    QStringList contextsOf(const QString &sourceText) const;

private:
    mutable QList<Call> m_calls;
};

#endif
