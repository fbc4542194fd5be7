#pragma once

#include <QString>
#include <optional>

namespace varn {

// Why a PEM file of a TLS connection cannot be used, in words for the user:
// "the file does not exist", "it is not a file", ... None when it can.
// Checked before connecting, so that the user learns which file is wrong
// and why instead of a bare TLS failure.
std::optional<QString> certificateFileProblem(const QString &path);
std::optional<QString> privateKeyFileProblem(const QString &path);

} // namespace varn
