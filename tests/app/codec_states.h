// Puts the OpenH264 codec of the current home into one of its four states
// without a real library: "ok" and "disabled" install a small file whose
// digest the digest hook is set to (a build of version 2.6.0), "missing" leaves the folder empty under
// a digest nothing has, and "unsupported" names a processor with no
// published library. The hooks it sets are undone when it goes.
//
// Thread-safety: changes process-wide state; for the test's own thread,
// before any thread that asks for the codec state starts.
#pragma once

#include "stamp_engine/foundation/codec_state.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kf_test {

class CodecStates {
public:
    ~CodecStates() { stamp_engine::detail::set_machine_name_for_test(std::nullopt); }

    void set(const std::string& state) {
        sha_.reset();
        stamp_engine::detail::set_machine_name_for_test(std::nullopt);
        const QString dir = stamp_engine::codec_dir();
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        // With the version a library keeps among its bytes: another build
        // than the published one, as the development library is.
        const QByteArray lib = QByteArrayLiteral("not really a library\0\xff" "2.6.0\0");
        if (state == "unsupported") {
            // No digest hook either: only a processor with a published
            // library is supported.
            sha_ = std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", std::nullopt);
            stamp_engine::detail::set_machine_name_for_test(QStringLiteral("sparc64"));
        } else {
            std::string digest = std::string(64, '0');
            if (state == "ok" || state == "disabled") {
                write_file(stamp_engine::_openh264_file(), lib.toStdString());
                digest = QCryptographicHash::hash(lib, QCryptographicHash::Sha256).toHex().toStdString();
            }
            if (state == "disabled") write_file(dir + QStringLiteral("/DISABLED"), "OpenH264 turned off by the user\n");
            sha_ = std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", digest);
        }
        ASSERT_EQ(stamp_engine::state_word(stamp_engine::openh264_state()), QString::fromStdString(state));
    }

private:
    std::unique_ptr<EnvGuard> sha_;
};

}  // namespace kf_test
