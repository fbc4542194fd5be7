#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace varn {

// Statement parameters in placeholder order ($1, $2, ...), all sent as text;
// an empty optional is SQL NULL.
using SQLParameters = QList<std::optional<QString>>;

} // namespace varn
