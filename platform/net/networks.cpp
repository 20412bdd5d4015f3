/*
 * Answers address questions through Qt's network classes and hands the results back as plain
 * standard strings. The loopback and in-network tests both pass their texts through parseAddress,
 * so an IPv4-mapped IPv6 address is compared as IPv4 and bad text becomes a null address that
 * matches nothing. No state is kept: the interface list is read afresh on each call.
 */
#include "platform/net/networks.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QString>

namespace platform::net {

namespace {

// The address, with an IPv4 address in IPv6 clothing turned back into IPv4; null when invalid.
QHostAddress parseAddress(std::string_view text) {
    QHostAddress address;
    if (text.empty() || !address.setAddress(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
        return {};
    }
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

std::vector<NetworkPrefix> localNetworks() {
    std::vector<NetworkPrefix> networks;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            // A negative prefix length is Qt's sign for an unknown netmask; such an entry names no
            // network.
            if (entry.ip().isNull() || entry.prefixLength() < 0) {
                continue;
            }
            QHostAddress ip = entry.ip();
            // Link-local IPv6 addresses carry their interface as a scope ("fe80::1%eth0");
            // clearing it leaves the bare address in the text.
            ip.setScopeId({});
            networks.push_back({ip.toString().toStdString(), entry.prefixLength()});
        }
    }
    return networks;
}

bool isLoopbackAddress(std::string_view address) {
    const QHostAddress parsed = parseAddress(address);
    return !parsed.isNull() && parsed.isLoopback();
}

bool addressInNetwork(std::string_view address, std::string_view network) {
    const QHostAddress parsed = parseAddress(address);
    if (parsed.isNull()) {
        return false;
    }
    const auto slash = network.find('/');
    // Without a slash, substr(0, npos) takes the whole text, and prefix keeps the full width, so
    // only the equal address matches.
    const QHostAddress base = parseAddress(network.substr(0, slash));
    if (base.isNull() || base.protocol() != parsed.protocol()) {
        return false;
    }
    const int width = base.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    int prefix = width;
    if (slash != std::string_view::npos) {
        const auto digits = network.substr(slash + 1);
        // At most three plain digits get through, so std::stoi below can neither throw nor
        // overflow: "999" parses and then fails the width check.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        prefix = std::stoi(std::string(digits));
        if (prefix > width) {
            return false;
        }
    }
    return parsed.isInSubnet(base, prefix);
}

std::string localHostName() { return QHostInfo::localHostName().toStdString(); }

} // namespace platform::net
