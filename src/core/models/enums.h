#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace brisklane {

// How a host authenticates. The order is the declaration order of the saved format.
enum class AuthType { password, publicKey, keyboardInteractive, agent };

// What a saved tunnel does: forward a local port, a port on the server, or run a SOCKS5 proxy.
enum class ForwardType { local, remote, dynamic };

enum class ThemeMode { system, light, dark };

// Each enumeration serialises by its value names, in declaration order.
template <typename Enum>
struct EnumNames;

template <>
struct EnumNames<AuthType> {
    static constexpr std::array<std::string_view, 4> names{"password", "publicKey", "keyboardInteractive",
                                                           "agent"};
};
template <>
struct EnumNames<ForwardType> {
    static constexpr std::array<std::string_view, 3> names{"local", "remote", "dynamic"};
};
template <>
struct EnumNames<ThemeMode> {
    static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};

template <typename Enum>
constexpr std::string_view enumName(Enum value) {
    return EnumNames<Enum>::names.at(std::size_t(value));
}

// The first value whose name equals `name` exactly, or nothing.
template <typename Enum>
constexpr std::optional<Enum> enumFromName(std::string_view name) {
    for (std::size_t i = 0; i < EnumNames<Enum>::names.size(); ++i) {
        if (EnumNames<Enum>::names[i] == name)
            return Enum(i);
    }
    return std::nullopt;
}

template <typename Enum>
QString enumText(Enum value) {
    const std::string_view name = enumName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace brisklane
