// The users object: who may do what over the diagnostic protocol.
//
// GAuth holds up to 64 users, the mode word (which session ciphers and key exchanges a
// client may ask for, whether it must log in, the session-key time limits, temporary users),
// four slots for the server's RSA private keys and one fixed AES key object. Its stream form
// is the body of the users file auth.orw. There is one users object per process, g_pAuth;
// it has no lock: it is filled while no client is served and only read afterwards.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "users/GUser.h"

class DBlockCipher;
class GMemStream;

// Bits of the mode word. Bit n also allows cipher code n and key-exchange code n of a
// client's crypt flags.
enum : XDWORD {
    XAUTH_MODE_PLAIN = 0x1,             // no session cipher, no key exchange
    XAUTH_MODE_AES128 = 0x2,            // cipher code 1: AES, 16-byte key
    XAUTH_MODE_AES256 = 0x4,            // cipher code 2: AES, 32-byte key
    XAUTH_MODE_KEYX_12 = 0x1000,        // key exchange 12 (never backed by a key)
    XAUTH_MODE_RSA512 = 0x2000,         // key exchange 13: RSA, 64-byte modulus
    XAUTH_MODE_RSA1024 = 0x4000,        // key exchange 14: RSA, 128-byte modulus
    XAUTH_MODE_RSA2048 = 0x8000,        // key exchange 15: RSA, 256-byte modulus
    XAUTH_MODE_LOGIN = 0x1000000,       // every command but init, exit, key exchange, login needs a login
    XAUTH_MODE_KEY_LIMIT = 0x2000000,   // a client must give a non-zero session-key time limit
    XAUTH_MODE_KEY_600S = 0x4000000,    // the session-key time limit must not exceed 600 s
    XAUTH_MODE_TEMP_USERS = 0x8000000,  // an unknown name at login yields a temporary user
};

// Mode of a new users object: plain sessions, both AES ciphers, key exchange 12 and all
// three RSA exchanges. The 1024- and 2048-bit exchanges are allowed by default so that
// clients need not fall back to 512-bit RSA; 512 bits stay allowed for existing peers.
constexpr XDWORD XAUTH_DEFAULT_MODE = XAUTH_MODE_PLAIN | XAUTH_MODE_AES128 | XAUTH_MODE_AES256 |
                                      XAUTH_MODE_KEYX_12 | XAUTH_MODE_RSA512 | XAUTH_MODE_RSA1024 |
                                      XAUTH_MODE_RSA2048;

class ORV_API GAuth {
public:
    static constexpr int MAX_USERS = 64;
    static constexpr int KEY_SLOTS = 4;

    // No users, no private keys, the default mode and a fixed AES key object of type 2
    // with a 32-byte key length and no key (its key bytes zero).
    GAuth();
    // Deletes the private keys (slots 3 down to 0), the fixed key and every user.
    ~GAuth();
    GAuth(const GAuth&) = delete;
    GAuth& operator=(const GAuth&) = delete;

    // The mode word; setting and clearing bits.
    XDWORD GetMode() const { return m_dwMode; }
    void EnableMode(XDWORD dwBits) { m_dwMode |= dwBits; }
    void DisableMode(XDWORD dwBits) { m_dwMode &= ~dwBits; }

    // The key in the lowest slot whose type code equals wType exactly, or null.
    DBlockCipher* GetPrivateKey(XWORD wType);
    // The fixed key object, or null.
    DBlockCipher* GetFixKey() { return m_pFixKey; }
    // Generates a fresh RSA key pair of type 13, 14 or 15: regenerates an existing key of
    // that type (slots 3 down to 0), else fills the highest empty slot. The key's
    // GenerateKey result, -213 when all slots hold other types, -106 for another type,
    // -100 without memory.
    XSHORT CreatePrivateKey(XWORD wType);

    // Number of users in the list.
    XSHORT GetUserCount() const { return m_nUserCount; }
    // Stores a copy (name, password, rights; no key) in the first empty slot; the first
    // user sets mode bit 0x1000000. 0, -100 when 64 users are there or without memory,
    // -106 for a null user.
    XSHORT AddUser(const GUser* pUser);
    // Removes the first user of that name; the last one clears mode bit 0x1000000. 0, or
    // -106 when no user has that name.
    XSHORT DeleteUser(const XCHAR* sName);
    // The first user of that name (owned by the users object). Otherwise, with bCreate and
    // mode bit 0x8000000, a new temporary user of that name with rights 0x6000 that the
    // caller owns and deletes; otherwise null.
    GUser* GetUser(const XCHAR* sName, bool bCreate);

    // Writes the users file body: version record, mode, fixed-key type and three zero
    // bytes, the private-key type word, the fixed key, the private keys of slots 0 to 3,
    // the user count and the users in full form. The byte count or an error code.
    XLONG XSave(GMemStream* pStream);
    // Reads the users file body. Another major or minor version: -104 (stream error set),
    // nothing changed. Otherwise the users and private keys held so far are dropped and
    // replaced by the file's; a bad fixed-key or private-key type byte gives -103, a user
    // count outside 0..64 -311 (stream error set), a key record other than its type byte
    // announces -311, missing memory -100. What was read before a failure stays. The byte
    // count or an error code.
    XLONG XLoad(GMemStream* pStream);

private:
    void DeleteKeysAndUsers();

    XSHORT m_nUserCount;
    DBlockCipher* m_apPrivateKey[KEY_SLOTS];  // owned RSA keys, or null
    DBlockCipher* m_pFixKey;                  // owned AES key, or null
    XDWORD m_dwMode;
    GUser* m_apUser[MAX_USERS];               // owned users, or null
};

extern "C" {

// The one users object of the process; null until InitGAuth.
ORV_API extern GAuth* g_pAuth;

// Start-up: creates the users object in its default state (replacing one that exists) and
// stores it in g_pAuth. 0, or -100 (g_pAuth null) when it cannot be created.
ORV_API XRESULT InitGAuth(void);
// Shut-down: deletes the users object; g_pAuth becomes null.
ORV_API void ExitGAuth(void);

}  // extern "C"
