#pragma once
// The upload surface's counted nouns: "1 group", "3 groups". English nouns that take a plain "s".
#include <QString>

namespace qm {

inline QString CountOf(int n, const char* word) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace qm
