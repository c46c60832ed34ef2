// The user's number format as the toolkit reads it from the locale.
#include "Listing.h"

#include <QLocale>
#include <QString>

const TNumberFormat &TNumberFormat::System() {
    static const TNumberFormat format = [] {
        TNumberFormat f;
        const QLocale locale = QLocale::system();
        // The C/POSIX locale has no thousands separator, although Qt still
        // reports one for it.
        const bool omit = (locale.numberOptions() & QLocale::OmitGroupSeparator) || locale.language() == QLocale::C;
        if (!omit) f.Group = locale.groupSeparator().toUtf8().toStdString();
        const QByteArray decimal = locale.decimalPoint().toUtf8();
        f.Decimal = decimal.isEmpty() ? std::string(".") : decimal.toStdString();
        return f;
    }();
    return format;
}
