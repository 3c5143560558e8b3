#pragma once

#include <QString>

class SecureItemStore;
class UuidGenerator;

// The installation's stable device id: 32 lower-case hexadecimal digits, made once from a random
// UUID and kept in the secure item store (account "device-id") so that it survives restarts and
// never travels to another machine. Read from the store on every call; never fails. A new id is
// kept only when the store holds none (or holds bytes that are not text); when the read itself
// fails, the call answers with an id for this attempt and leaves the store alone.
namespace DeviceIdentity {

QString deviceId(SecureItemStore &secureItems, UuidGenerator &uuids);

} // namespace DeviceIdentity
