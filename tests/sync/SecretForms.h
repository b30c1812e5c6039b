#pragma once
// Replies that carry secrets as this program's real ones look (API tokens, one-time tokens,
// states, web tokens: long runs of letters, digits and a few signs) in forms no list of names or
// separators foresees: "=>", leading backslashes, values with words around them, Unicode
// separators, a value on the next line, XML and HTML elements, look-alike and unknown names, a
// web token after "id-", a secret as a member's name.
#include <QByteArray>
#include <gtest/gtest.h>
#include <iostream>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace qm::test {

// The dice of the generated replies: one seeded generator, so a seed repeats a run.
class SeededDice {
public:
    explicit SeededDice(std::uint64_t seed) : rng_(seed) {}

protected:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class T>
    const T& One(const std::vector<T>& from) { return from[static_cast<std::size_t>(Pick(0, static_cast<int>(from.size()) - 1))]; }
    static std::string Base64Url(const std::string& bytes) {
        return QByteArray::fromStdString(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    }

private:
    std::mt19937_64 rng_;
};

class SecretForms : public SeededDice {
public:
    using SeededDice::SeededDice;

    struct Body {
        std::string Text;
        QByteArray ContentType;
        std::vector<std::string> Secrets;
    };

    // One reply body holding one or two secrets.
    Body Next() {
        Body b;
        std::string form = Form(b.Secrets);
        if (Pick(0, 1)) form += " " + Words(Pick(0, 3)) + " " + Form(b.Secrets);
        const std::string words = Words(Pick(1, 4));
        switch (Pick(0, 7)) {
        case 0: return Plain(b, words + " " + form);
        case 1: return Plain(b, words + "\n" + form + "\n" + Words(2));
        case 2: return Json(b, {{"message", Quote(words + " " + form)}});
        case 3: return Json(b, {{"error", Quote(form)}, {"code", "400"}});
        case 4: return Json(b, {{"error", "{\"message\":" + Quote(form) + ",\"detail\":{" + Quote(Name()) + ":" + Quote(Secret(b.Secrets)) + "}}"}});
        case 5: return Json(b, {{Name(), Quote(Secret(b.Secrets))}, {"message", Quote(words)}, {"more", "[1,{" + Quote("x") + ":" + Quote(form) + "}]"}});
        case 6:
            b.Text = "<!DOCTYPE html><html><body><h1>" + words + "</h1><p>" + form + "</p></body></html>";
            b.ContentType = "text/html";
            return b;
        default:
            b.Text = "<?xml version=\"1.0\"?>\n<error><message>" + form + "</message></error>";
            b.ContentType = Pick(0, 1) ? "application/xml" : "text/plain";
            return b;
        }
    }

    // One secret, recorded in `secrets`.
    std::string Secret(std::vector<std::string>& secrets) {
        std::string s;
        switch (Pick(0, 4)) {
        case 0: {
            static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";
            const int n = Pick(16, 48);
            for (int i = 0; i < n; ++i) s += chars[static_cast<std::size_t>(Pick(0, static_cast<int>(chars.size()) - 1))];
            s[static_cast<std::size_t>(Pick(0, n - 1))] = static_cast<char>('0' + Pick(0, 9));  // never a word
            break;
        }
        case 1: {  // a state: 64 lower-case hex digits
            for (int i = 0; i < 64; ++i) s += "0123456789abcdef"[Pick(0, 15)];
            s[static_cast<std::size_t>(Pick(0, 63))] = static_cast<char>('0' + Pick(0, 9));
            break;
        }
        case 2:
        case 3: {  // a web token, bare or after "id-"
            s = Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64Url(R"({"sub":")" + Bytes(12) + R"("})") + "." +
                Base64Url(Bytes(32));
            if (Pick(0, 1)) secrets.push_back(s.substr(s.rfind('.') + 1));
            if (Pick(0, 1)) s = "id-" + s;
            break;
        }
        default:  // base64 with its padding
            s = QByteArray::fromStdString(Bytes(Pick(12, 30))).toBase64().toStdString();
            s[0] = static_cast<char>('0' + Pick(0, 9));
            break;
        }
        secrets.push_back(s);
        return s;
    }

private:
    std::string Bytes(int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += static_cast<char>(Pick(0, 255));
        return b;
    }
    static std::string Quote(const std::string& text) { return nlohmann::json(text).dump(); }
    Body& Plain(Body& b, const std::string& text) {
        b.Text = text;
        b.ContentType = Pick(0, 1) ? "text/plain" : "";
        return b;
    }
    Body& Json(Body& b, const std::vector<std::pair<std::string, std::string>>& members) {
        b.Text = "{";
        for (const auto& [k, v] : members) b.Text += (b.Text.size() > 1 ? "," : "") + (k.front() == '"' ? k : Quote(k)) + ":" + v;
        b.Text += "}";
        b.ContentType = "application/json";
        return b;
    }

    // Known names, names no list holds, and look-alikes: Cyrillic letters, a soft hyphen, a
    // zero-width space, full-width letters.
    std::string Name() {
        std::string n = One(std::vector<std::string>{"password", "token", "apiToken", "secret", "access_token", "pass", "sig", "otp",
                                                     "nonce", "k", "signature", "p\xD0\xB0ssword", "t\xD0\xBEken", "pass\xC2\xADword",
                                                     "api\xE2\x80\x8BKey", "\xEF\xBD\x94\xEF\xBD\x8F\xEF\xBD\x8B\xEF\xBD\x85\xEF\xBD\x8E"});
        return Pick(0, 4) == 0 ? Quote(n) : n;
    }
    std::string Words(int n) {
        static const std::vector<std::string> words{"the", "request", "failed", "because", "upstream", "gateway", "retry",
                                                    "later", "invalid", "value", "for", "user", "ada", "your", "is", "here"};
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? " " : "") + One(words);
        return out;
    }

    // One secret in one form.
    std::string Form(std::vector<std::string>& secrets) {
        const std::string n = Name();
        const std::string s = Secret(secrets);
        switch (Pick(0, 16)) {
        case 0: return "{" + n + " => \"" + s + "\"}";
        case 1: return n + "=\\" + s;
        case 2: return n + " = " + s + " " + Words(2);
        case 3: return n + "\xC2\xA0:\xC2\xA0" + s;              // no-break spaces
        case 4: return n + "\xEF\xBC\x9A" + s;                   // full-width colon
        case 5: return n + "\xE3\x80\x80=\xE3\x80\x80" + s;      // ideographic spaces
        case 6: return n + ":\n" + s;                            // the value on the next line
        case 7: return n + ":\r\n    " + s;
        case 8: return "<" + n + ">" + s + "</" + n + ">";
        case 9: return "<input type=\"hidden\" name=\"" + n + "\" value=\"" + s + "\">";
        case 10: return "<td>" + n + "</td><td>" + s + "</td>";
        case 11: return n + " => '" + s + "'";
        case 12: return "{" + Quote(s) + ": true}";             // a secret as a member's name
        case 13: return "Authorization:\xC2\xA0" "Bearer\xC2\xA0" + s;
        case 14: return Words(2) + " " + s + ", keep it safe";
        case 15: return n + " is \"" + s + "\".";
        default: return n + ": " + s + "\xC2\xA0" + Words(1);
        }
    }
};

// The seed of a generated run, printed and recorded: QM_REDACTION_SEED repeats a run (a number)
// or asks for a new one ("random"); `fixed` otherwise.
inline std::uint64_t RedactionSeed(std::uint64_t fixed) {
    std::uint64_t seed = fixed;
    if (const QByteArray asked = qgetenv("QM_REDACTION_SEED"); !asked.isEmpty())
        seed = asked == "random" ? std::random_device{}() : asked.toULongLong();
    std::cout << "redaction seed: " << seed << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

// The first `n`-character piece of `secret` found in `text`, or "".
inline std::string Piece(const std::string& text, const std::string& secret, std::size_t n = 12) {
    for (std::size_t i = 0; i + n <= secret.size(); ++i)
        if (text.find(secret.substr(i, n)) != std::string::npos) return secret.substr(i, n);
    return {};
}

}  // namespace qm::test
