/*
 * Holds the wording of the help and turns it into text that can be searched. build() writes the
 * topics for one Wording, and HELP_TOPICS() runs it on first use and keeps the result. _mac_help()
 * runs build() again and lays the Mac bodies and search words over the topics of the same title.
 * For searching, _help_search_text() strips the tags from title and body, decodes their character
 * references, adds the search words and lower-cases it all.
 */
#include "app/shell/help_topics.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"

#include <QRegularExpression>

#include <map>

namespace kronoframe {

namespace {

// Reads the literals back as UTF-8, so the Unicode escapes in the table of decode_references()
// come out right only if the compiler stores narrow strings as UTF-8.
QString L(const char* s) { return QString::fromUtf8(s); }

// Pieces that differ between the platforms' wordings.
struct Wording {
    bool mac = false;
    QString pc() const { return mac ? L("Mac") : L("PC"); }
    // Only the Windows edition downloads and starts its own installer;
    // elsewhere the update prompt opens the download page.
    bool installs_updates() const { return stamp_engine::IS_WINDOWS && !mac; }
};

// The order of the push_back calls is the order of the list, and the window opens with the first
// topic. A title must not depend on w or occur twice, since _mac_help() pairs the topics by title.
// Only four bodies change with w: time zones, updates, privacy and troubleshooting.
std::vector<HelpTopic> build(const Wording& w) {
    // Goes into the bodies unescaped, so the address must hold no character that HTML treats as
    // markup.
    const QString& support = detail::SUPPORT();
    const QString pc = w.pc();
    std::vector<HelpTopic> t;

    // Many bold words in the bodies are captions of buttons and boxes, quoted by hand: a caption
    // renamed in the window has to be renamed here too.
    t.push_back({L("Getting started"),
                 L("<p>Krono Frame puts a running date and time on a <b>copy</b> of a video, or the date and time a "
                   "photo was taken on a copy of the photo. The original file is never changed.</p>"
                   "<ol>"
                   "<li>Click <b>Add Files</b> (or <b>Add Folder</b>), or drag videos and photos onto the window.</li>"
                   "<li>Click a file in the list. The <b>Start time</b> box shows the time found and where it came "
                   "from &mdash; check it.</li>"
                   "<li>Choose the look under <b>What to show</b>, <b>Look</b> and <b>Position</b>. The preview shows "
                   "exactly how the finished copy will look.</li>"
                   "<li>Click <b>Start Stamping</b>. When it is done, click <b>Open Folder</b> to see the stamped "
                   "copies.</li>"
                   "</ol>"),
                 L("how to begin first steps start tutorial instructions")});

    // The list of photo formats is repeated under Supported formats, and the "_stamped" naming
    // under Where the stamped copies are saved; change them together.
    t.push_back({L("Stamping photos"),
                 L("<p>Photos are added like videos (<b>Add Files</b>, <b>Add Folder</b> or dragging) and can be mixed "
                   "with videos in one list. Krono Frame reads JPG, PNG, HEIC (iPhone), TIFF, WebP and BMP photos.</p>"
                   "<ul>"
                   "<li>The time usually comes from the photo itself (when the camera took it). Without that it comes "
                   "from a date in the file name or from the file's last-changed date, and then you are asked to "
                   "confirm it.</li>"
                   "<li>The <b>Start time</b> box shows it as <b>Photo taken</b>.</li>"
                   "<li>A photo has a single moment, so the <b>Preview at</b> slider is turned off and the stamp stays "
                   "in one place (movement settings apply to videos only).</li>"
                   "<li>The copy is saved as a JPEG file named after the photo with \"_stamped\" added; PNG and TIFF "
                   "photos stay PNG and TIFF. The original is never changed.</li>"
                   "</ul>"),
                 L("picture pictures image images jpeg jpg heic heif iphone exif camera date taken")});

    // Neither title nor body holds "gps" or "metadata", so those searches reach this topic only
    // through its search words.
    t.push_back({L("Where the date and time come from"),
                 L("<p>The start time is read from the recording itself, best source first:</p>"
                   "<ul>"
                   "<li>the date and time the camera or phone wrote into the file (iPhone, Android, GoPro, DJI, "
                   "camcorders, many dashcams and DVRs);</li>"
                   "<li>a drone or dashcam log file saved next to the video (for example a DJI .SRT file);</li>"
                   "<li>a date and time in the file name;</li>"
                   "<li>for photos, the time the picture was taken;</li>"
                   "<li>as a last resort, the date the file was last changed.</li>"
                   "</ul>"
                   "<p>The <b>Start time</b> box shows the time and its source (<b>From:</b>). When the program had to "
                   "guess, the box turns yellow and says <b>Please confirm</b>: check the time against the camera's "
                   "clock or a known event in the video and correct it (see <i>Fixing a wrong time</i>).</p>"
                   "<p>The stamp can only be as accurate as the camera's clock. Keep the original file.</p>"),
                 L("gps metadata exif creation date created recorded timestamp time stamp clock source srt log "
                   "gopro dji drone dashcam")});

    // Two other topics, the one on where the time comes from and Troubleshooting, quote this title
    // as plain italic text, so a new title has to be carried over by hand. The sign rule worked
    // through: a camera that showed 14:00 at 15:00 was an hour behind and needs +1 hour.
    t.push_back({L("Fixing a wrong time"),
                 L("<p>When the camera clock was off (wrong time zone, daylight saving not set, or a few minutes out), "
                   "<b>Camera clock was off</b> adds or subtracts hours and minutes: +1 hour means the camera was an "
                   "hour behind, -1 an hour ahead, and minutes (for example -20 min) cover any offset. <b>Use this for "
                   "all files</b> applies it to every video and photo in the list, including ones added later.</p>"
                   "<p>For any other time, pick <b>Custom date &amp; time</b> and type the correct start (for example "
                   "from a DVR's on-screen clock). <b>Use this time for all files</b> copies it to every file.</p>"
                   "<p>Raw camera streams (.264, .h265, .mjpeg and similar) hold no timestamps: enter the start with "
                   "<b>Custom date &amp; time</b>, set the <b>Frame rate</b> the camera recorded at, and click "
                   "<b>Apply</b>.</p>"),
                 L("correct adjust change edit shift offset wrong clock dst daylight saving summer winter time zone "
                   "custom")});

    // The sentence closes around pc and ends "from this PC's." or "from this Mac's.", so the blank
    // belongs before the insertion and the 's after it.
    t.push_back({L("Time zones and daylight saving"),
                 L("<p>The stamp shows the clock where the video was recorded. The <b>Start time</b> box shows the "
                   "time zone in use, and says so in yellow when the recording carries its own zone that differs "
                   "from this ") + pc + L("'s.</p>"
                   "<ul>"
                   "<li>The running clock stays correct through midnight and through daylight-saving changes.</li>"
                   "<li>On the night the clocks go back, one hour happens twice. A custom time in that hour makes the "
                   "program ask whether the first or the second is meant.</li>"
                   "</ul>"),
                 L("dst daylight saving summer time winter time utc gmt offset clocks change midnight new year")});

    // The search words carry both color and colour: matching is by substring, and "color" does not
    // occur in "colour", the only spelling the body uses.
    t.push_back({L("Choosing how the stamp looks"),
                 L("<ul>"
                   "<li><b>What to show</b> holds the time format (top line) and the date format (line below).</li>"
                   "<li><b>Look</b> holds the font, style, size and text colour, and <b>Outline</b> or <b>Shadow</b> "
                   "to keep the text readable over light footage; <b>Auto</b> scales the text to the video's "
                   "size.</li>"
                   "<li>Under <b>Position</b>, a click on a square puts the stamp in that corner, at that edge or in "
                   "the centre; <b>Margin X</b> and <b>Margin Y</b> set the distance from the edge.</li>"
                   "<li><b>Movement</b> (videos only) keeps the stamp fixed or has it move or jump around every few "
                   "seconds.</li>"
                   "<li>The <b>Preview at</b> slider shows the stamp at any point of the video, drawn exactly as the "
                   "finished copy will look.</li>"
                   "</ul>"),
                 L("font color colour size style outline shadow position corner format overlay text caption "
                   "watermark margin move")});

    t.push_back({L("Where the stamped copies are saved"),
                 L("<p>Under <b>Save</b>, choose <b>Same folder as each original</b> or <b>This folder:</b> and pick "
                   "the folder with <b>Browse...</b>. Copies are named after the original with \"_stamped\" added (for "
                   "example Clip1_stamped.mp4). An existing file is never replaced and the original is never changed. "
                   "<b>Open Folder</b> after stamping shows them.</p>"
                   "<p>Videos are re-encoded at high quality and keep their resolution, frame rate and sound. Phone "
                   "HDR video is converted to normal colours so that it looks right on any player. Extra tracks that "
                   "cannot be copied are noted in the <b>Start time</b> box.</p>"),
                 L("output folder location save destination copy copies file name rename overwrite")});

    t.push_back({L("Many files at once"),
                 L("<p>Add any number of videos and photos (<b>Add Files</b>, <b>Add Folder</b>, dragging) and click "
                   "<b>Start Stamping</b> once. Each file uses its own start time, while the look and position "
                   "settings apply to all.</p>"
                   "<ul>"
                   "<li><b>Remove</b> takes the selected file off the list; <b>Clear List</b> starts over.</li>"
                   "<li>The computer's graphics hardware is used for faster encoding when available.</li>"
                   "</ul>"),
                 L("batch multiple several lots queue folder all files")});

    t.push_back({L("Joining videos into one"),
                 L("<p>With two or more videos in the list, tick <b>Also join the stamped videos into one video</b> "
                   "(under <b>Save</b>) before clicking <b>Start Stamping</b>. Every video is stamped as usual and "
                   "keeps its own stamped copy; then the stamped copies are put together in recording order (by their "
                   "start times) into one MP4 video named after the first video with \"_joined_stamped\" added.</p>"
                   "<ul>"
                   "<li>Each part keeps the date and time stamped on it. The time between two recordings is not in "
                   "the joined video: at each cut the clock jumps to the next recording's time, so nothing is "
                   "hidden.</li>"
                   "<li>Videos of other sizes are fitted to the first one's size with black bars, never "
                   "stretched.</li>"
                   "<li>A video without sound gets silence, so that the sound stays in step.</li>"
                   "<li>Photos are not part of the joined video. If any video could not be stamped, the videos are not "
                   "joined: fix it and stamp again.</li>"
                   "</ul>"),
                 L("join joined merge combine concatenate stitch one video single file")});

    t.push_back({L("Supported formats"),
                 L("<ul>"
                   "<li>Video: MP4, MOV, AVI, MKV, WMV, MTS/M2TS, VOB and many CCTV and DVR formats (for example .dav, "
                   ".264 and .265), from phones, dashcams, drones, camcorders and security systems.</li>"
                   "<li>Photos: JPG, PNG, HEIC (iPhone), TIFF, WebP and BMP.</li>"
                   "</ul>"
                   "<p>If a file will not open, e-mail ") +
                     support + L(" and say what camera or system it came from.</p>"),
                 L("file types extensions codec mp4 mov avi mkv wmv mts m2ts vob dav cctv dvr heic")});

    // The inner brackets are needed: + binds tighter than ?:, so without them the sum would become
    // the condition. installs_updates() is false for the Mac wording even in a Windows build, so
    // _mac_help() gives the download-page text on every platform.
    t.push_back({L("Updates"),
                 L("<p>A few seconds after it opens, the program checks the update server for a newer version and "
                   "says when one is available. That check sends only the program's version and the platform "
                   "(Windows, Mac or Linux), nothing about you, your videos or your photos. <b>Check for Updates</b> "
                   "checks at any time.</p>") +
                     (w.installs_updates()
                          ? L("<p>Updates install with one click. Some updates may be marked required; then the "
                              "program asks you to install it before continuing, so that everyone stays on a "
                              "current, supported version.</p>")
                          : L("<p>When a newer version is available, <b>Open Download Page</b> opens the download page "
                              "in your web browser: download the new version there and install it as you installed "
                              "this one. <b>Later</b> puts it off; the next check offers it again.</p>"
                              "<p>Some updates are marked required, because the version you have is no longer "
                              "supported. They are offered the same way and can be put off too, but please install "
                              "them soon. A stamping that is running is never interrupted.</p>")),
                 L("update upgrade new version download install latest")});

    {
        // The bullets are gathered first and wrapped in the list tags below, so each piece must be
        // whole list items. The body calls the list complete ("only for these"), so a new use of
        // the network needs its own bullet. The PC wording ends up with four bullets, the Mac
        // wording with three.
        QString online = L("<li>to check for updates, sending only the program's version and the platform;</li>");
        if (!w.mac)
            online += L("<li>on Linux and Chromebook, to download the free OpenH264 video codec from Cisco "
                        "once;</li>");
        // These bullets promise what the compatibility check and the problem report send. A change
        // to the data either one sends has to be made here as well.
        online += L("<li>once for each new version, a short compatibility check: the program stamps a small test "
                    "clip of its own in the background and sends how that went, with a description of the computer "
                    "(processor, memory, system, video codec state) but no user name, computer name or file name. "
                    "It stays off when the update check at start is turned off;</li>"
                    "<li>when you send a problem report with <b>Report a Problem</b>: only what that window shows "
                    "under <b>Show exactly what will be sent</b>, and only after you press <b>Send</b>.</li>");
        t.push_back({L("Privacy and your originals"),
                     L("<p>Everything is stamped on this computer: your videos and photos are never uploaded. The "
                       "original file is opened read-only and never changed; the stamp goes only on a new copy.</p>"
                       "<p>The program goes online only for these:</p><ul>") +
                         online + L("</ul>"),
                 L("privacy private internet online offline upload data network safe original")});
    }

    {
        // Built like the privacy list: five bullets in the PC wording, three in the Mac one, which
        // leaves out the encoder and OpenH264 advice.
        QString items = L("<li>A start time that is wrong or says <b>Please confirm</b>: see <i>Fixing a wrong "
                          "time</i>.</li>");
        if (!w.mac)
            items += L("<li><b>No H.264 encoder works on this PC</b>: on Windows \"N\" editions install Microsoft's "
                       "Media Feature Pack (Settings, Apps, Optional features), restart, and open the program "
                       "again.</li>"
                       "<li>Chromebook or Linux asks to download OpenH264: allow it. It is Cisco's free video codec, "
                       "downloaded once; then the program works offline.</li>");
        items += L("<li>A file will not open or fails: make sure it plays in another player and is not still copying, "
                   "then try again. If it still fails, e-mail ") +
                 support + L(".</li>");
        items += w.mac ? L("<li>Stamping is slow: long or very high resolution videos take time. The line under "
                           "<b>Save</b> shows the encoder in use; on a Mac it is Apple VideoToolbox.</li>")
                       : L("<li>Stamping is slow: long or very high resolution videos take time. The line under "
                           "<b>Save</b> shows which encoder is in use, and a computer with a graphics card is "
                           "faster.</li>");
        // The extra words start with a blank so that they do not run on from "broken". In the Mac
        // wording openh264 occurs in no topic, so a search for it there ends in the window's
        // no-match hint.
        t.push_back({L("Troubleshooting"), L("<ul>") + items + L("</ul>"),
                     L("problem problems error errors fails failed crash slow encoder h.264 not working broken") +
                         (w.mac ? QString() : L(" codec openh264"))});
    }

    // Says what a report may contain, as the privacy topic does, so the two must agree.
    t.push_back({L("Contact support"),
                 L("<p>The quickest way is <b>Report a Problem</b> on the menu bar: tell what happened and press "
                   "<b>Send</b>. The report can include a picture of the window and a diagnostic log (you choose), "
                   "so that we see exactly what you saw. Videos and photos are never sent.</p>"
                   "<p>You can also e-mail <b>") +
                     support +
                     L("</b>, giving the program's version (shown in <b>About</b>) and what happened; a screenshot "
                       "helps.</p>"),
                 L("email e-mail help report bug contact support")});
    return t;
}

}  // namespace

namespace detail {

// Converted once and kept, so references to it, such as the one in build(), stay valid until the
// program ends.
const QString& SUPPORT() {
    static const QString email = stamp_engine::qs(stamp_engine::SUPPORT_EMAIL);
    return email;
}

// Goes through the text once, from left to right, and does not look again at what it has put in:
// "&amp;lt;" becomes "&lt;" and is not decoded a second time.
QString decode_references(const QString& text) {
    // Names are matched by exact case, so "&Amp;" is not found. A name newly used in a help text
    // needs an entry here to be decoded for the search.
    static const std::map<QString, QString> named = {
        {L("amp"), L("&")},        {L("lt"), L("<")},         {L("gt"), L(">")},         {L("quot"), L("\"")},
        {L("apos"), L("'")},       {L("nbsp"), L("\u00A0")},  {L("mdash"), L("\u2014")}, {L("ndash"), L("\u2013")},
        {L("hellip"), L("\u2026")}, {L("copy"), L("\u00A9")}, {L("reg"), L("\u00AE")},   {L("trade"), L("\u2122")},
        {L("lsquo"), L("\u2018")}, {L("rsquo"), L("\u2019")}, {L("ldquo"), L("\u201C")}, {L("rdquo"), L("\u201D")},
        {L("laquo"), L("\u00AB")}, {L("raquo"), L("\u00BB")}, {L("bull"), L("\u2022")},  {L("middot"), L("\u00B7")},
        {L("times"), L("\u00D7")}, {L("deg"), L("\u00B0")},   {L("euro"), L("\u20AC")},  {L("rarr"), L("\u2192")},
        {L("larr"), L("\u2190")},
    };
    // Group 1 holds decimal digits, group 2 hexadecimal digits and group 3 a name; a match fills
    // exactly one. The closing semicolon is required, so "&amp" alone stays as it is. The length
    // limits cap the numbers at 9999999 and FFFFFF, which fit a uint; a longer run of digits does
    // not match and stays as text.
    static const QRegularExpression ref(L("&(?:#([0-9]{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z][A-Za-z0-9]{1,31}));"));
    QString out;
    qsizetype last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString replacement;
        if (m.hasCaptured(1) || m.hasCaptured(2)) {
            bool ok = false;
            // "&#8364;" and "&#x20AC;" both give the euro sign, since 8364 is 20AC in hexadecimal.
            const uint code = m.hasCaptured(1) ? m.captured(1).toUInt(&ok, 10) : m.captured(2).toUInt(&ok, 16);
            // HTML5 reads a reference to nothing, a surrogate or past Unicode
            // as the replacement character.
            const char32_t c = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)
                                   ? char32_t(code)
                                   : char32_t(0xFFFD);
            // Built from UCS-4 because a code point above FFFF takes two UTF-16 units: 128512
            // (1F600) becomes D83D DE00, which one QChar could not hold.
            replacement = QString::fromUcs4(&c, 1);
        } else {
            const auto found = named.find(m.captured(3));
            // last is not moved, so the unknown reference goes out with the next stretch of text.
            // In "a&foo;b&amp;c" the first match is skipped with last at 0; the second starts at
            // 7, so "a&foo;b" is copied, then "&", and last becomes 12, which leaves "c" for the
            // end.
            if (found == named.end()) continue;
            replacement = found->second;
        }
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement;
        last = m.capturedEnd();
    }
    // With no reference replaced, last is still 0 and this copies the whole text.
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace detail

// The blanks keep the end of one part from joining the start of the next into a false hit. The
// search words skip _help_plain(), so a tag or reference written in them would be searched as it
// stands. The help window lower-cases the query, so this string must be lower-case throughout.
QString _help_search_text(const HelpTopic& topic) {
    return _help_plain(topic.title + QLatin1Char(' ') + topic.body) + QLatin1Char(' ') + topic.words.toLower();
}

// The order of the steps matters. Tags go first, so that an angle bracket written as a reference
// is not taken for a tag once decoded. Lower-casing comes last, so that decoded letters are
// lowered too: "&#65;" gives "a".
QString _help_plain(const QString& html_text) {
    // A match runs to the next closing angle bracket, so a bare opening one in a body must be
    // written as a reference, or the text between them is lost to the search.
    static const QRegularExpression tag(L("<[^>]+>"));
    QString s = html_text;
    // A blank, not nothing: otherwise the last word of one list item and the first of the next
    // could run together.
    s.replace(tag, L(" "));
    return detail::decode_references(s).toLower();
}

// Takes titles and order from topics and looks up only the rest. A title that build() does not
// have keeps the body and words it came with. The inner loop does not stop at a hit, so if build()
// held a title twice, the later one would win.
std::vector<HelpTopic> _mac_help(const std::vector<HelpTopic>& topics) {
    const std::vector<HelpTopic> mac = build(Wording{true});
    std::vector<HelpTopic> out;
    for (const HelpTopic& topic : topics) {
        HelpTopic t = topic;
        for (const HelpTopic& m : mac)
            if (m.title == topic.title) {
                t.body = m.body;
                t.words = m.words;
            }
        out.push_back(std::move(t));
    }
    return out;
}

// The list is a function-local static, so its initialiser runs once even if threads meet in the
// first call, and references to the list or its topics stay valid until the program ends.
const std::vector<HelpTopic>& HELP_TOPICS() {
    static const std::vector<HelpTopic> topics = [] {
        // Starts from the PC wording; a non-empty value of the hook swaps in the Mac bodies and
        // search words. The hook is read only in this initialiser, so setting it after the first
        // call has no effect.
        std::vector<HelpTopic> t = build(Wording{false});
        if (!stamp_engine::dev_env(L("KRONOFRAME_MAC_HELP_TEST")).isEmpty()) t = _mac_help(t);
        return t;
    }();
    return topics;
}

}  // namespace kronoframe
