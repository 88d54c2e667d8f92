// One user of the diagnostic protocol: name, password, rights and optionally an RSA public key.
//
// A user is kept in the users object (GAuth), read from and written to the users file in
// its full form, and travels in the login command in its login form (name and password
// only). Names and passwords are compared code unit by code unit; passwords are compared
// in constant time.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

class GMemStream;
class RSA;

// Rights bits of a user. A command asks for a mask of them; any one bit suffices.
enum : XDWORD {
    XRIGHT_EXEC_CONTROL = 0x1,     // run, pause, swap, load, register modules, reboot
    XRIGHT_DOWNLOAD = 0x8,         // download of a configuration
    XRIGHT_UPLOAD = 0x10,          // upload of a configuration, the registry
    XRIGHT_READ = 0x20,            // reading values, arrays, flags, groups, diagnostics
    XRIGHT_WRITE = 0x40,           // writing values, arrays and groups
    XRIGHT_WRITE_FLAGS = 0x80,     // writing values, arrays, groups and flags
    XRIGHT_ARC_READ = 0x100,       // reading archives
    XRIGHT_ARC_WRITE = 0x200,      // writing archive alarms and acknowledgements
    XRIGHT_HAS_KEY = 0x1000,       // the user carries an RSA public key
    XRIGHT_NO_PASSWORD = 0x2000,   // the user never matches by password
    XRIGHT_TEMPORARY = 0x4000,     // made for a name not in the list; owned by whoever asked
};

class ORV_API GUser {
public:
    // Copies a non-empty name (an absent or empty one gives a user without a name); no
    // password, rights 0, no key.
    explicit GUser(const XCHAR* sName);
    // Copies name, password and rights (bit 0x1000 included); the copy has no key.
    GUser(const GUser& other);
    GUser& operator=(const GUser&) = delete;
    // Frees name, password (overwritten first) and key.
    ~GUser();

    // The name, or null.
    const XCHAR* GetName() const { return m_sName; }
    // Replaces the password by a copy (null leaves no password); 0, or -100 when the copy
    // cannot be made (the password is then absent).
    XSHORT SetPassword(const XCHAR* sPassword);

    // Sets or clears rights bits.
    void AddRights(XDWORD dwRights) { m_dwRights |= dwRights; }
    void RemoveRights(XDWORD dwRights) { m_dwRights &= ~dwRights; }
    // The rights word.
    XDWORD GetRights() const { return m_dwRights; }
    // True when at least one bit of the mask is among the rights.
    bool Authorised(XDWORD dwMask) const { return (m_dwRights & dwMask) != 0; }

    // True when the names are equal, neither user carries rights bit 0x2000, and the
    // passwords are equal (both absent counts as equal, absent and empty do not). The
    // passwords are compared in a time that does not depend on their contents.
    bool PasswordMatch(const GUser* pOther) const;

    // Writes the login form (name, password) or the full record (name, password, rights,
    // and the public key when rights bit 0x1000 is set). A user without a key loses bit
    // 0x1000 before its rights are written. Absent password: written as the empty text.
    // The byte count, or the stream's error code.
    XLONG XSave(GMemStream* pStream, bool bLoginForm);
    // Reads the same form, replacing name and password; the full form also replaces the
    // rights and the key (a public key of type 13 with a 64-byte modulus read with bit
    // 0x1000). A key record that is not exactly that is refused with -311. The byte count,
    // or an error code (-100 when the key cannot be allocated; -106 for a login form whose
    // user name holds a NUL, which is then read whole and left none).
    XLONG XLoad(GMemStream* pStream, bool bLoginForm);
    // Exactly the bytes XSave with the same flag writes.
    XLONG GetStreamSize(bool bLoginForm) const;

    // Names are equal when they hold the same code units; a null name equals nothing.
    static bool NamesEqual(const XCHAR* s1, const XCHAR* s2);

    // Modulus size and key type of a user's key.
    static constexpr int USER_KEY_MODULUS = 64;
    static constexpr int USER_KEY_TYPE = 13;

protected:
    // Replaces the name by a copy (null leaves no name); 0, or -100 when the copy cannot be
    // made.
    XSHORT SetUserName(const XCHAR* sName);

private:
    friend class GAuth;  // checks that its copy of a user is complete
    void FreePassword();

    XCHAR* m_sName;      // owned, or null
    XCHAR* m_sPassword;  // owned, or null
    XDWORD m_dwRights;
    RSA* m_pKey;         // owned public key, present only with rights bit 0x1000
};
