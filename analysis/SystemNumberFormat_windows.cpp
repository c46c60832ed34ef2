// The user's number format from the system's regional settings.
#include "Listing.h"

#include "platform/System.h"

const TNumberFormat &TNumberFormat::System() {
    static const TNumberFormat format = [] {
        TNumberFormat f;
        f.Decimal = ".";
        std::string group, decimal;
        if (platform::RegionalSeparators(group, decimal)) {
            f.Group = group;
            if (!decimal.empty()) f.Decimal = decimal;
        }
        return f;
    }();
    return format;
}
