// The OPC Data Access 2.0 and 3.0 custom interfaces, records, constants and result codes
// that the data-access servers implement and call, declared on this project's object layer
// with the identifiers the standard publishes.
#pragma once

#include "com/ComConnection.h"
#include "com/ComEnum.h"
#include "com/ComVariant.h"

using OPCHANDLE = DWORD;
using LPUNKNOWN = IUnknown*;
using LPENUMSTRING = IEnumString*;

// ---- enumerations ---------------------------------------------------------------------------

enum OPCDATASOURCE : DWORD { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
// Alternatives, not bits, although OPC_FLAT equals OPC_BRANCH | OPC_LEAF numerically: compare for
// equality. A flat browse lists item names from the whole subtree, not branches and leaves
// together.
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
// Decides how ChangeBrowsePosition reads its string: ignored for up, a child branch name for down,
// a fully qualified name for to.
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
// Tells how to read vEUInfo of OPCITEMATTRIBUTES: an array of two doubles (low, high) for
// OPC_ANALOG, an array of strings indexed by the item's value for OPC_ENUMERATED, nothing for
// OPC_NOENUM.
enum OPCEUTYPE : DWORD { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 };
enum OPCSERVERSTATE : DWORD {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6,
};
// The values can't be combined as bits: OPC_ENUM_PRIVATE | OPC_ENUM_PUBLIC is 4 | 5 = 5, which is
// OPC_ENUM_PUBLIC again and not OPC_ENUM_ALL.
enum OPCENUMSCOPE : DWORD {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6,
};
// Filter of IOPCBrowse::Browse. Don't cast from OPCBROWSETYPE: 1 means everything here but
// branches only there, and 3 means items here but a flat listing there.
enum OPCBROWSEFILTER : DWORD {
    OPC_BROWSE_FILTER_ALL = 1,
    OPC_BROWSE_FILTER_BRANCHES = 2,
    OPC_BROWSE_FILTER_ITEMS = 3,
};

// Real bit flags: an item that is both readable and writeable has dwAccessRights 3. As the filter
// of BrowseOPCItemIDs, 0 means no filtering by rights.
constexpr DWORD OPC_READABLE = 1;
constexpr DWORD OPC_WRITEABLE = 2;
// Bits of OPCBROWSEELEMENT::dwFlagValue. Both may be set (3), because a node can carry a value and
// still have children, so test each bit separately.
constexpr DWORD OPC_BROWSE_HASCHILDREN = 1;
constexpr DWORD OPC_BROWSE_ISITEM = 2;

// Qualities (bits 7-6 quality, 5-2 substatus, 1-0 limit).
constexpr WORD OPC_QUALITY_MASK = 0xC0;
// Zero, so it can't be tested with a bitwise and alone: mask with OPC_QUALITY_MASK first, then
// compare for equality.
constexpr WORD OPC_QUALITY_BAD = 0x00;
constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
constexpr WORD OPC_QUALITY_GOOD = 0xC0;
// A full quality, not just a class: 0x1C & 0xC0 is 0x00, hence bad, and bits 5-2 give substatus 7.
// Comparing an unmasked quality with OPC_QUALITY_BAD would miss it.
constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;

// ---- records ----------------------------------------------------------------------------------

struct OPCITEMSTATE {
    // The handle the client chose for the item, given back so that it can find its own record; the
    // server's handle is not repeated here.
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    // Owned by whoever receives the record: clear the VARIANT of each entry before freeing the
    // array, or its string or array is lost.
    VARIANT vDataValue;
};

// GetStatus hands this out as task memory. szVendorInfo is a separate allocation, so the receiver
// frees the string first and the record after it.
struct OPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
};

// Input of AddItems and ValidateItems. The strings and the blob stay the caller's, so a server
// that needs them after the call must copy them.
struct OPCITEMDEF {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    DWORD dwBlobSize;
    BYTE* pBlob;
    // VT_EMPTY asks for the item's canonical type, so no conversion takes place.
    VARTYPE vtRequestedDataType;
    WORD wReserved;
};

// Output record of the item enumerator. Both strings, the blob and the contents of vEUInfo belong
// to the receiver and are freed before the array that holds the records.
struct OPCITEMATTRIBUTES {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    OPCEUTYPE dwEUType;
    VARIANT vEUInfo;
};

// Entry i answers item i of the request. Look at the matching error entry first: hServer is
// meaningful only when that item succeeded.
struct OPCITEMRESULT {
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
};

struct OPCITEMPROPERTY {
    VARTYPE vtDataType;
    WORD wReserved;
    DWORD dwPropertyID;
    LPWSTR szItemID;
    LPWSTR szDescription;
    VARIANT vValue;
    // Result for this single property; a failing property doesn't invalidate its neighbours in the
    // array.
    HRESULT hrErrorID;
    DWORD dwReserved;
};

struct OPCITEMPROPERTIES {
    HRESULT hrErrorID;
    DWORD dwNumProperties;
    // Separate array of dwNumProperties entries. Release from the inside out: strings and VARIANT
    // of each property, then this array, then the block holding this record.
    OPCITEMPROPERTY* pItemProperties;
    DWORD dwReserved;
};

struct OPCBROWSEELEMENT {
    LPWSTR szName;
    // The name to use in reads and item definitions; szName is only the node's label within its
    // branch.
    LPWSTR szItemID;
    DWORD dwFlagValue;
    DWORD dwReserved;
    // Embedded by value, so freeing the element array frees this header but not the property array
    // it points to; that one has to go first.
    OPCITEMPROPERTIES ItemProperties;
};

struct OPCITEMVQT {
    VARIANT vDataValue;
    // Says whether wQuality counts. bTimeStampSpecified does the same for ftTimeStamp, so a zero
    // quality, which is a valid bad quality, isn't mistaken for one left out.
    BOOL bQualitySpecified;
    WORD wQuality;
    WORD wReserved;
    BOOL bTimeStampSpecified;
    DWORD dwReserved;
    FILETIME ftTimeStamp;
};

// ---- result codes -----------------------------------------------------------------------------

constexpr HRESULT OPC_E_INVALIDHANDLE = MakeHr(0xC0040001);
// The codes starting with 0xC have bit 31 set and are negative as HRESULT, so FAILED catches them.
// Their facility is 4 (interface-specific): the same number may mean something else when it comes
// from an unrelated interface.
constexpr HRESULT OPC_E_BADTYPE = MakeHr(0xC0040004);
constexpr HRESULT OPC_E_PUBLIC = MakeHr(0xC0040005);
constexpr HRESULT OPC_E_BADRIGHTS = MakeHr(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeHr(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = MakeHr(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER = MakeHr(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH = MakeHr(0xC004000A);
constexpr HRESULT OPC_E_RANGE = MakeHr(0xC004000B);
constexpr HRESULT OPC_E_DUPLICATENAME = MakeHr(0xC004000C);
// Success codes with bit 31 clear: SUCCEEDED accepts them, but a comparison with S_OK doesn't.
// Here the call worked with a rate other than the one requested.
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeHr(0x0004000D);
constexpr HRESULT OPC_S_CLAMP = MakeHr(0x0004000E);
constexpr HRESULT OPC_S_INUSE = MakeHr(0x0004000F);
constexpr HRESULT OPC_E_INVALIDCONFIGFILE = MakeHr(0xC0040010);
constexpr HRESULT OPC_E_NOTFOUND = MakeHr(0xC0040011);
constexpr HRESULT OPC_E_INVALID_PID = MakeHr(0xC0040203);
constexpr HRESULT OPC_E_DEADBANDNOTSET = MakeHr(0xC0040400);
constexpr HRESULT OPC_E_DEADBANDNOTSUPPORTED = MakeHr(0xC0040401);
constexpr HRESULT OPC_E_NOBUFFERING = MakeHr(0xC0040402);
constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = MakeHr(0xC0040403);
// A success code among the failures of the 0x04xx range: the values delivered are valid, but some
// buffered ones were dropped.
constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = MakeHr(0x00040404);
constexpr HRESULT OPC_E_RATENOTSET = MakeHr(0xC0040405);
constexpr HRESULT OPC_E_NOTSUPPORTED = MakeHr(0xC0040406);

// ---- identifiers ------------------------------------------------------------------------------

inline constexpr IID IID_IOPCServer = {0x39c13a4d, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
// Many of these identifiers share everything but the first field, as 39c13a4d and 39c13a4f do, so
// a comparison must include that field.
inline constexpr IID IID_IOPCBrowseServerAddressSpace = {0x39c13a4f, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCGroupStateMgt = {0x39c13a50, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCSyncIO = {0x39c13a52, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCItemMgt = {0x39c13a54, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IEnumOPCItemAttributes = {0x39c13a55, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCDataCallback = {0x39c13a70, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCAsyncIO2 = {0x39c13a71, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCItemProperties = {0x39c13a72, 0x011e, 0x11d0, {0x96, 0x75, 0x00, 0x20, 0xaf, 0xd8, 0xad, 0xb3}};
inline constexpr IID IID_IOPCItemDeadbandMgmt = {0x5946DA93, 0x8B39, 0x4ec8, {0xAB, 0x3D, 0xAA, 0x73, 0xDF, 0x5B, 0xC8, 0x6F}};
inline constexpr IID IID_IOPCBrowse = {0x39227004, 0xA18F, 0x4b57, {0x8B, 0x0A, 0x52, 0x35, 0x67, 0x0F, 0x44, 0x68}};
inline constexpr IID IID_IOPCItemIO = {0x85C0B427, 0x2893, 0x4cbc, {0xBD, 0x78, 0xE5, 0xFC, 0x51, 0x46, 0xF0, 0x8F}};
inline constexpr IID IID_IOPCSyncIO2 = {0x730F5F0F, 0x55B1, 0x4c81, {0x9E, 0x18, 0xFF, 0x8A, 0x09, 0x04, 0xE1, 0xFA}};
inline constexpr IID IID_IOPCAsyncIO3 = {0x0967B97B, 0x36EF, 0x423e, {0xB6, 0xF8, 0x6B, 0xFF, 0x1E, 0x40, 0xD3, 0x9D}};
inline constexpr IID IID_IOPCGroupStateMgt2 = {0x8E368666, 0xD72E, 0x4f78, {0x87, 0xED, 0x64, 0x76, 0x11, 0xC6, 0x1C, 0x9F}};
inline constexpr IID IID_IOPCCommon = {0xF31DFDE2, 0x07B6, 0x11d2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
// Differs from IID_IOPCCommon in one digit only. The client implements this interface, whereas the
// server implements IOPCCommon.
inline constexpr IID IID_IOPCShutdown = {0xF31DFDE1, 0x07B6, 0x11d2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};

// Component categories of data-access servers.
inline constexpr CATID CATID_OPCDAServer20 = {0x63D5F432, 0xCFE4, 0x11d1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
// Categories mark which generation a server class supports; they aren't interface identifiers and
// can't be asked for with QueryInterface.
inline constexpr CATID CATID_OPCDAServer30 = {0xCC603642, 0x66D7, 0x48f1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7}};

// ---- server interfaces ---------------------------------------------------------------------------

struct IOPCServer : IUnknown {
    // Ties the identifier to the type, so that a template can get it as T::iid. Each interface
    // below has its own.
    static constexpr const IID& iid = IID_IOPCServer;
    // The time bias and deadband are pointers so that null can mean that none is given. The server
    // may revise the update rate, so use pRevisedUpdateRate afterwards. ppUnk is typed LPUNKNOWN
    // but receives the interface named by riid, with a reference the caller must release.
    virtual HRESULT AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                             LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup,
                             DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) = 0;
    virtual HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) = 0;
    virtual HRESULT GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
    virtual HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) = 0;
    // May return OPC_S_INUSE, a success code, when references to the group are still held.
    virtual HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
    virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

struct IOPCCommon : IUnknown {
    static constexpr const IID& iid = IID_IOPCCommon;
    virtual HRESULT SetLocaleID(LCID dwLcid) = 0;
    virtual HRESULT GetLocaleID(LCID* pdwLcid) = 0;
    virtual HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) = 0;
    // Unlike the IOPCServer method of the same name it takes no locale: the one set by SetLocaleID
    // applies. A class implementing both interfaces has to override both signatures.
    virtual HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) = 0;
    virtual HRESULT SetClientName(LPCWSTR szName) = 0;
};

struct IOPCShutdown : IUnknown {
    static constexpr const IID& iid = IID_IOPCShutdown;
    virtual HRESULT ShutdownRequest(LPCWSTR szReason) = 0;
};

struct IOPCItemProperties : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemProperties;
    // The three output arrays run in parallel with *pdwCount entries. The caller frees each
    // description, then the arrays.
    virtual HRESULT QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                             LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) = 0;
    virtual HRESULT GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData,
                                      HRESULT** ppErrors) = 0;
    virtual HRESULT LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs,
                                  HRESULT** ppErrors) = 0;
};

struct IOPCBrowseServerAddressSpace : IUnknown {
    static constexpr const IID& iid = IID_IOPCBrowseServerAddressSpace;
    virtual HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) = 0;
    // The position is state kept by the server object. BrowseOPCItemIDs and GetItemID work
    // relative to it, so move first, browse next, and resolve names before moving on.
    virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) = 0;
    virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                     VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                     LPENUMSTRING* ppIEnumString) = 0;
    // Despite the similar names, szItemDataID is the input, a name found at the current position,
    // and szItemID receives the full item ID.
    virtual HRESULT GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) = 0;
    virtual HRESULT BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) = 0;
};

struct IOPCBrowse : IUnknown {
    static constexpr const IID& iid = IID_IOPCBrowse;
    virtual HRESULT GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                  DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
                                  OPCITEMPROPERTIES** ppItemProperties) = 0;
    // Keeps no position between calls; paging goes through the continuation point, which is both
    // input and output. Pass back the string returned, with the same filters, to get the next
    // page. A dwMaxElementsReturned of 0 sets no limit of the client's own.
    virtual HRESULT Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                           OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter, LPWSTR szVendorFilter,
                           BOOL bReturnAllProperties, BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                           DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
                           OPCBROWSEELEMENT** ppBrowseElements) = 0;
};

struct IOPCItemIO : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemIO;
    // Works on item IDs without any group. Each item has its own maximum age in milliseconds: 0
    // forces a device read, and a larger age allows a cached value that is recent enough.
    virtual HRESULT Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                         WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) = 0;
    virtual HRESULT WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) = 0;
};

// ---- group interfaces ------------------------------------------------------------------------------

struct IOPCGroupStateMgt : IUnknown {
    static constexpr const IID& iid = IID_IOPCGroupStateMgt;
    virtual HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                             FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                             OPCHANDLE* phServerGroup) = 0;
    // Null input pointers leave their settings unchanged, so one property can be altered without
    // first reading the others.
    virtual HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias,
                             FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup) = 0;
    virtual HRESULT SetName(LPCWSTR szName) = 0;
    virtual HRESULT CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

struct IOPCGroupStateMgt2 : IOPCGroupStateMgt {
    // Hides the inherited iid; without it IOPCGroupStateMgt2::iid would silently name the base
    // interface.
    static constexpr const IID& iid = IID_IOPCGroupStateMgt2;
    using Base = IOPCGroupStateMgt;
    // A time of 0 turns keep-alives off. Otherwise a quiet subscription still gets an OnDataChange
    // with a count of 0, so clients must accept empty callbacks.
    virtual HRESULT SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) = 0;
    virtual HRESULT GetKeepAlive(DWORD* pdwKeepAliveTime) = 0;
};

struct IOPCSyncIO : IUnknown {
    static constexpr const IID& iid = IID_IOPCSyncIO;
    // One source applies to all items of the call. Item failures are reported in ppErrors, so
    // S_FALSE still comes with usable entries.
    virtual HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                         HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) = 0;
};

struct IOPCSyncIO2 : IOPCSyncIO {
    static constexpr const IID& iid = IID_IOPCSyncIO2;
    using Base = IOPCSyncIO;
    virtual HRESULT ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                               WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) = 0;
    virtual HRESULT WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) = 0;
};

struct IOPCAsyncIO2 : IUnknown {
    static constexpr const IID& iid = IID_IOPCAsyncIO2;
    // Values arrive later through OnReadComplete. dwTransactionID is the client's and comes back
    // in the callback; *pdwCancelID is the server's and serves only Cancel2.
    virtual HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                         HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                          DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // Reports through OnDataChange, not OnReadComplete; the transaction ID tells the refresh apart
    // from ordinary updates, which carry 0.
    virtual HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
    virtual HRESULT Cancel2(DWORD dwCancelID) = 0;
    virtual HRESULT SetEnable(BOOL bEnable) = 0;
    virtual HRESULT GetEnable(BOOL* pbEnable) = 0;
};

struct IOPCAsyncIO3 : IOPCAsyncIO2 {
    static constexpr const IID& iid = IID_IOPCAsyncIO3;
    using Base = IOPCAsyncIO2;
    virtual HRESULT ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID,
                               DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    virtual HRESULT WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID,
                             DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // One age covers all active items, unlike the per-item array of ReadMaxAge.
    virtual HRESULT RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
};

struct IOPCItemMgt : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemMgt;
    virtual HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                             HRESULT** ppErrors) = 0;
    // Checks the definitions as AddItems would but adds nothing, so the results carry no server
    // handle to use.
    virtual HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                  OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
    virtual HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
    virtual HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) = 0;
    virtual HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) = 0;
    virtual HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                 HRESULT** ppErrors) = 0;
    virtual HRESULT CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

struct IEnumOPCItemAttributes : IUnknown {
    static constexpr const IID& iid = IID_IEnumOPCItemAttributes;
    // The server allocates the array, unlike most COM enumerators, which fill the caller's buffer.
    // S_FALSE signals fewer entries than requested.
    virtual HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;
};

struct IOPCItemDeadbandMgmt : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemDeadbandMgmt;
    // Overrides the group's deadband for these items; ClearItemDeadband makes the group's value
    // apply again.
    virtual HRESULT SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband,
                                    HRESULT** ppErrors) = 0;
    virtual HRESULT GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband,
                                    HRESULT** ppErrors) = 0;
    virtual HRESULT ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
};

// The client's sink for data, read, write and cancel completions.
struct IOPCDataCallback : IUnknown {
    static constexpr const IID& iid = IID_IOPCDataCallback;
    // hGroup and phClientItems are the client's handles. The arrays belong to the caller and last
    // only for the call, so a sink copies what it wants to keep.
    virtual HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
                                 DWORD dwCount, OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                 FILETIME* pftTimeStamps, HRESULT* pErrors) = 0;
    virtual HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                   HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                   VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                   HRESULT* pErrors) = 0;
    virtual HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                                    OPCHANDLE* pClienthandles, HRESULT* pErrors) = 0;
    // Has no item arrays: it ends the whole transaction named by dwTransid.
    virtual HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) = 0;
};
