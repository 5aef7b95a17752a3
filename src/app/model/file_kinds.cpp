/*
 * Tallies records by kind and picks the noun for the tally; a null record counts as a video too,
 * so total() equals the number of records given.
 */
#include "app/model/file_kinds.h"

namespace kronoframe {

FileKinds kinds_of(const std::vector<std::shared_ptr<FileItem>>& files) {
    FileKinds k;
    for (const auto& f : files) {
        if (f && f->info && f->info->fmt_name == u"photo")
            ++k.photos;
        else
            ++k.videos;
    }
    return k;
}

QString kind_noun(FileKinds kinds, bool plural) {
    // With both counts at zero the first test wins, so an empty list reads as "video".
    const QString one = kinds.photos == 0 ? QStringLiteral("video")
                        : kinds.videos == 0 ? QStringLiteral("photo")
                                            : QStringLiteral("file");
    return plural ? one + QLatin1Char('s') : one;
}

}  // namespace kronoframe
