// The font tables, defined in load order: the first family is taken from
// the platform's table, which replaces the Windows base table as the
// module loads; on Linux that is the Liberation and DejaVu families.
#include "stamp_engine/stamp/font_table.h"

namespace stamp_engine {

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

[[maybe_unused]] const std::vector<FontRow> WINDOWS_FONTS = {
    {L("Arial"), {L("arial.ttf"), L("arialbd.ttf"), L("ariali.ttf"), L("arialbi.ttf")}},
    {L("Segoe UI"), {L("segoeui.ttf"), L("segoeuib.ttf"), L("segoeuii.ttf"), L("segoeuiz.ttf")}},
    {L("Calibri"), {L("calibri.ttf"), L("calibrib.ttf"), L("calibrii.ttf"), L("calibriz.ttf")}},
    {L("Verdana"), {L("verdana.ttf"), L("verdanab.ttf"), L("verdanai.ttf"), L("verdanaz.ttf")}},
    // Tahoma has no italic files: its italic entries repeat the upright ones.
    {L("Tahoma"), {L("tahoma.ttf"), L("tahomabd.ttf"), L("tahoma.ttf"), L("tahomabd.ttf")}},
    {L("Consolas"), {L("consola.ttf"), L("consolab.ttf"), L("consolai.ttf"), L("consolaz.ttf")}},
    {L("Courier New"), {L("cour.ttf"), L("courbd.ttf"), L("couri.ttf"), L("courbi.ttf")}},
    {L("Times New Roman"), {L("times.ttf"), L("timesbd.ttf"), L("timesi.ttf"), L("timesbi.ttf")}},
    {L("Georgia"), {L("georgia.ttf"), L("georgiab.ttf"), L("georgiai.ttf"), L("georgiaz.ttf")}},
};

const std::vector<FontRow> LINUX_FONTS = {
    {L("Liberation Sans"),
     {L("LiberationSans-Regular.ttf"), L("LiberationSans-Bold.ttf"), L("LiberationSans-Italic.ttf"),
      L("LiberationSans-BoldItalic.ttf")}},
    {L("DejaVu Sans"),
     {L("DejaVuSans.ttf"), L("DejaVuSans-Bold.ttf"), L("DejaVuSans-Oblique.ttf"),
      L("DejaVuSans-BoldOblique.ttf")}},
    {L("Liberation Serif"),
     {L("LiberationSerif-Regular.ttf"), L("LiberationSerif-Bold.ttf"), L("LiberationSerif-Italic.ttf"),
      L("LiberationSerif-BoldItalic.ttf")}},
    {L("Liberation Mono"),
     {L("LiberationMono-Regular.ttf"), L("LiberationMono-Bold.ttf"), L("LiberationMono-Italic.ttf"),
      L("LiberationMono-BoldItalic.ttf")}},
    {L("DejaVu Sans Mono"),
     {L("DejaVuSansMono.ttf"), L("DejaVuSansMono-Bold.ttf"), L("DejaVuSansMono-Oblique.ttf"),
      L("DejaVuSansMono-BoldOblique.ttf")}},
};

}  // namespace

const std::vector<FontRow> FONT_FILES = LINUX_FONTS;
const std::vector<QString> STYLES = {L("Normal"), L("Bold"), L("Italic"), L("Bold Italic")};
const QString DEFAULT_FONT = FONT_FILES.front().family;

}  // namespace stamp_engine
