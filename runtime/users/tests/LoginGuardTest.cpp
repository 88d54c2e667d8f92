// The throttle of failed logins on a manual clock: scenarios of connections, user names and
// peer addresses, the forgetting after a quiet while, the bursts logged, the tables' bounds,
// the trusted addresses of each name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "users/GLoginGuard.h"

namespace {

constexpr XLONG kWait = -1;  // the attempt must wait its turn: lValue is the wait
constexpr XLONG kMatch = -2; // the attempt is evaluated and accepted

// One attempt at time t: user, address, right password or not, failures of its connection
// before it; then what the guard answers. A failure's lValue is the answer's delay.
struct Step {
    uint32_t t;
    const XCHAR* sUser;
    const char* sAddr;
    bool bRight;
    XLONG nConn;
    XLONG lKind;   // kWait, kMatch, or 0: a failure
    XLONG lValue;  // the wait or the delay
    bool bUserBurst;
    bool bAddrBurst;
    bool bKnown = true;  // the name is in the users file
};

struct Scenario {
    const char* sWhat;
    std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    {"one user from many addresses waits one turn a second, and longer from addresses that failed",
     {
         {0, u"op", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0, u"op", "10.0.0.2", false, 0, kWait, 1000, false, false},
         {999, u"op", "10.0.0.3", false, 0, kWait, 1, false, false},
         {1000, u"op", "10.0.0.3", false, 0, 0, 2000, false, true},
         // An address with one failure waits the user's second delay, one without its first.
         {1500, u"op", "10.0.0.3", false, 0, kWait, 1500, false, false},
         {1500, u"op", "10.0.0.4", false, 0, kWait, 500, false, false},
         {2000, u"op", "10.0.0.4", false, 0, 0, 4000, false, true},
         {2000, u"op", "10.0.0.1", false, 0, kWait, 2000, false, false},
         {6000, u"op", "10.0.0.5", false, 0, 0, 8000, false, true},
         {6999, u"op", "10.0.0.6", false, 0, kWait, 1, false, false},
         {14000, u"op", "10.0.0.6", false, 0, 0, 8000, false, true},
         // Its turn come, the right password is accepted, from any address.
         {15000, u"op", "10.0.0.7", true, 0, kMatch, 0, false, false},
     }},
    {"many users from one address: each name's first guess goes ahead, then it waits the address's turn",
     {
         {0, u"a", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0, u"b", "10.0.0.1", false, 1, 0, 1000, true, false},
         {500, u"b", "10.0.0.1", false, 1, kWait, 500, false, false},
         {1000, u"b", "10.0.0.1", false, 2, 0, 2000, false, false},
         // The address's turn is at 3000, but a name without failures does not wait for it.
         {1000, u"c", "10.0.0.1", false, 0, 0, 4000, true, false},
         {1000, u"x", "10.0.0.1", false, 0, 0, 8000, true, false, false},
         {1000, u"a", "10.0.0.1", false, 0, kWait, 8000, false, false},
         {9000, u"a", "10.0.0.1", false, 0, 0, 8000, false, false},
     }},
    {"guessers of other names on an owner's address, in the file or not, hold him back in nothing",
     {
         {0, u"eng", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0, u"nobody", "10.0.0.1", false, 0, 0, 1000, true, false, false},
         {1000, u"eng", "10.0.0.1", false, 1, 0, 2000, false, false},
         {1000, u"nobody", "10.0.0.1", false, 1, kWait, 2000, false, false, false},
         {3000, u"nobody", "10.0.0.1", false, 1, 0, 4000, false, false, false},
         // The address's turn is 4 s away; the owner, new to it, does not wait for it.
         {3001, u"op", "10.0.0.1", true, 0, kMatch, 0, false, false},
         // Once his name has failed, it waits: on the address it logged in from, for the
         // address's turn.
         {3001, u"op", "10.0.0.1", false, 0, 0, 8000, true, false},
         {3002, u"op", "10.0.0.1", true, 1, kWait, 7999, false, false},
     }},
    {"a name in the users file and the same name not in it are counted apart",
     {
         {0, u"op", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0, u"op", "10.0.0.2", false, 0, 0, 1000, true, true, false},
         {0, u"op", "10.0.0.3", false, 0, kWait, 1000, false, false},
         {0, u"op", "10.0.0.3", false, 0, kWait, 1000, false, false, false},
     }},
    {"a legitimate user on another address is not slowed by an attack on another name",
     {
         // The connection's own delay counts too: its fourth failure waits 4 s.
         {0, u"op", "10.0.0.1", false, 3, 0, 4000, true, true},
         {0, u"op", "10.0.0.2", false, 0, kWait, 1000, false, false},
         {0, u"eng", "10.0.0.9", true, 0, kMatch, 0, false, false},
         {1000, u"op", "10.0.0.2", false, 0, 0, 2000, false, true},
         // A typing error of its own is answered like any first failure.
         {1000, u"eng", "10.0.0.9", false, 0, 0, 1000, true, true},
         {2000, u"eng", "10.0.0.9", true, 1, kMatch, 0, false, false},
     }},
    {"the failures are forgotten after a quiet while, and a new burst is logged",
     {
         {0, u"op", "10.0.0.1", false, 0, 0, 1000, true, true},
         {1000, u"op", "10.0.0.1", false, 1, 0, 2000, false, false},
         {3000, u"op", "10.0.0.1", false, 2, 0, 4000, false, false},
         {62999, u"op", "10.0.0.2", false, 0, 0, 8000, false, true},
         {122999, u"op", "10.0.0.2", false, 0, 0, 1000, true, true},
     }},
    {"a wrap of the millisecond counter changes nothing",
     {
         {0xFFFFFE00u, u"op", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0x00000000u, u"op", "10.0.0.2", false, 0, kWait, 488, false, false},
         {0x000001E8u, u"op", "10.0.0.2", false, 0, 0, 2000, false, true},
     }},
    {"names and addresses are told apart by every character, control characters included",
     {
         {0, u"op", "10.0.0.1", false, 0, 0, 1000, true, true},
         {0, u"op\n", "10.0.0.10", false, 0, 0, 1000, true, true},
         {0, u"", "10.0.0.11", false, 0, 0, 1000, true, true},
         {0, nullptr, "10.0.0.12", false, 0, kWait, 1000, false, false},
         {0, u"Op", nullptr, false, 0, 0, 1000, true, true},
     }},
};

TEST(LoginGuard, Scenarios)
{
    for (const Scenario& sc : kScenarios) {
        GLoginGuard guard;
        int nStep = 0;
        for (const Step& st : sc.steps) {
            SCOPED_TRACE(testing::Message() << sc.sWhat << ", step " << nStep++);
            int nChecks = 0;
            const GLoginGuard::Result r = guard.Attempt(st.sUser, st.bKnown, st.sAddr, st.t, st.nConn, [&] {
                ++nChecks;
                return st.bRight;
            });
            if (st.lKind == kWait) {
                EXPECT_EQ(nChecks, 0);  // not evaluated at all
                EXPECT_EQ(r.lWaitMs, st.lValue);
                EXPECT_FALSE(r.bMatch);
                continue;
            }
            EXPECT_EQ(nChecks, 1);
            EXPECT_EQ(r.lWaitMs, 0);
            EXPECT_EQ(r.bMatch, st.lKind == kMatch);
            EXPECT_EQ(r.lDelayMs, st.lKind == kMatch ? 0 : st.lValue);
            EXPECT_EQ(r.bUserBurst, st.bUserBurst);
            EXPECT_EQ(r.bAddrBurst, st.bAddrBurst);
        }
    }
}

TEST(LoginGuard, DelaysDoubleUpToTheirBound)
{
    const XLONG conn[] = {500, 1000, 2000, 4000, 8000, 8000};
    const XLONG user[] = {1000, 2000, 4000, 8000, 8000, 8000};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(GLoginGuard::ConnDelayMs(n), conn[n - 1]);
        EXPECT_EQ(GLoginGuard::AddrDelayMs(n), conn[n - 1]);
        EXPECT_EQ(GLoginGuard::UserDelayMs(n), user[n - 1]);
    }
    EXPECT_EQ(GLoginGuard::UserDelayMs(0x7FFFFFFF), GLoginGuard::kMaxDelayMs);
}

std::u16string Name(int i) { return u"user" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + std::u16string(static_cast<size_t>(i / 26 + 1), u'x'); }
std::string Addr(int i) { return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256); }

XLONG Fail(GLoginGuard& g, const std::u16string& user, const std::string& addr, uint32_t t,
           GLoginGuard::Result* pRes = nullptr, bool bKnown = true)
{
    const GLoginGuard::Result r = g.Attempt(user.c_str(), bKnown, addr.c_str(), t, 0, [] { return false; });
    if (pRes != nullptr) *pRes = r;
    return r.lWaitMs;
}

bool LogIn(GLoginGuard& g, const std::u16string& user, const std::string& addr, uint32_t t = 0)
{
    return g.Attempt(user.c_str(), true, addr.c_str(), t, 0, [] { return true; }).bMatch;
}

// Failures of more names of the users file than their table holds keep it at its bound. The
// newcomers beyond it share one turn, so that filling the table lifts no limit; records in a
// burst are never evicted, quiet ones are, the quietest first.
TEST(LoginGuard, TheRecordsOfNamesInTheFileAreBoundedAndFillingThemLiftsNoLimit)
{
    GLoginGuard g;
    constexpr int kSize = GLoginGuard::kKnownNames;
    for (int i = 0; i < kSize; ++i)
        ASSERT_EQ(Fail(g, Name(i), Addr(i), static_cast<uint32_t>(i)), 0);
    EXPECT_EQ(g.UserRecords(true), kSize);
    // Beyond the bound: the first newcomer counts in the shared record, the next waits its turn.
    GLoginGuard::Result r;
    ASSERT_EQ(Fail(g, Name(kSize), Addr(kSize), 1000, &r), 0);
    EXPECT_TRUE(r.bUserBurst);
    EXPECT_EQ(Fail(g, Name(kSize + 1), Addr(kSize + 1), 1000), GLoginGuard::UserDelayMs(1));
    EXPECT_EQ(Fail(g, Name(kSize + 1), Addr(kSize + 1), 1500), 500);
    ASSERT_EQ(Fail(g, Name(kSize + 1), Addr(kSize + 1), 2000, &r), 0);
    EXPECT_EQ(r.nUserFailures, 2);
    EXPECT_EQ(g.UserRecords(true), kSize);
    EXPECT_EQ(g.UserRecords(false), 0);
    // A recorded name keeps its own turn meanwhile.
    ASSERT_EQ(Fail(g, Name(7), Addr(7), 2000, &r), 0);
    EXPECT_EQ(r.nUserFailures, 2);

    // 60 s after the failures at 0 to kQuietOnes those records are quiet, but for name 7's:
    // newcomers take them, the quietest first; the records still in a burst stay, and a further
    // newcomer counts in the shared record.
    constexpr int kQuietOnes = kSize / 2 - 1;
    const uint32_t tLater = GLoginGuard::kQuietMs + kQuietOnes;
    for (int i = 0; i < kQuietOnes; ++i) {
        ASSERT_EQ(Fail(g, Name(1000 + i), Addr(1000 + i), tLater, &r), 0) << i;
        EXPECT_TRUE(r.bUserBurst);
        EXPECT_EQ(r.nUserFailures, 1);
    }
    EXPECT_EQ(g.UserRecords(true), kSize);
    ASSERT_EQ(Fail(g, Name(2000), Addr(2000), tLater, &r), 0);
    EXPECT_FALSE(r.bUserBurst);
    EXPECT_EQ(r.nUserFailures, 3);
    for (int i : {7, kQuietOnes + 1, kSize - 1}) {
        ASSERT_EQ(Fail(g, Name(i), Addr(i), tLater, &r), 0) << i;
        EXPECT_FALSE(r.bUserBurst) << i;
        EXPECT_EQ(r.nUserFailures, i == 7 ? 3 : 2) << i;
        EXPECT_EQ(r.nAddrFailures, i == 7 ? 3 : 2) << i;
    }
}

// Guessers of names that are not in the users file, each name on an address of its own, more of
// both than the tables hold: the tables stay at their bound, the names that failed longest ago
// give way to newcomers (such a name never matches, and sharing a turn would tell its guessers
// that it is not in the file), and an owner on a further address, his name not guessed, is
// let in at once.
TEST(LoginGuard, GuessesOfNamesNotInTheFileKeepNoNameOfTheFileWaiting)
{
    GLoginGuard g;
    constexpr int kSize = GLoginGuard::kTableSize;
    constexpr int kMany = kSize + 44;
    for (int i = 0; i < kMany; ++i)
        ASSERT_EQ(Fail(g, Name(i), Addr(i), static_cast<uint32_t>(10 * i), nullptr, false), 0) << i;
    EXPECT_EQ(g.UserRecords(false), kSize);
    EXPECT_EQ(g.UserRecords(true), 0);
    EXPECT_EQ(g.AddrRecords(), kSize);
    const uint32_t t = 10 * kMany;
    EXPECT_EQ(Fail(g, Name(kMany - 1), Addr(0), t, nullptr, false), 990);  // its name's turn
    EXPECT_EQ(Fail(g, Name(0), Addr(0), t, nullptr, false), 0);  // its record gave way
    const GLoginGuard::Result r = g.Attempt(u"op", true, Addr(kMany + 1).c_str(), t, 0, [] { return true; });
    EXPECT_EQ(r.lWaitMs, 0);
    EXPECT_TRUE(r.bMatch);
    EXPECT_EQ(g.UserRecords(false), kSize);
}

// More addresses than their table holds: the newcomers beyond it share one turn, so that
// filling the table lifts no limit on a name that has failed (here one trusted on two of them,
// which waits for its addresses' turns alone).
TEST(LoginGuard, AddressesBeyondTheirTableShareOneTurn)
{
    GLoginGuard g;
    constexpr int kSize = GLoginGuard::kTableSize;
    ASSERT_TRUE(LogIn(g, u"op", Addr(1000)));
    ASSERT_TRUE(LogIn(g, u"op", Addr(1001)));
    for (int i = 0; i < kSize; ++i)
        ASSERT_EQ(Fail(g, Name(i), Addr(i), static_cast<uint32_t>(i), nullptr, false), 0) << i;
    GLoginGuard::Result r;
    ASSERT_EQ(Fail(g, u"op", Addr(1000), 1000, &r), 0);
    EXPECT_TRUE(r.bAddrBurst);
    EXPECT_EQ(r.nAddrFailures, 1);
    EXPECT_EQ(g.Attempt(u"op", true, Addr(1001).c_str(), 1000, 0, [] { return true; }).lWaitMs,
              GLoginGuard::AddrDelayMs(1));
    EXPECT_TRUE(LogIn(g, u"op", Addr(1001), 1500));
    EXPECT_EQ(g.AddrRecords(), kSize);
}

// Guessers keep trying one user's password from eight addresses, one or four connections on
// each, every connection as soon as its last answer came (a reconnect gains nothing) and again
// every 50 ms while its turn has not come; the owner, on an address of his own, logs in every
// 7.3 s and is looked at last in every round. His every login is evaluated within one turn
// per guessing address and his own (9 s), and the user gets at most one guess a second.
TEST(LoginGuard, GuessersOnManyAddressesKeepNoOwnerOut)
{
    constexpr uint32_t kStep = 50;
    constexpr uint32_t kRun = 300000;
    constexpr int kAddrs = 8;
    const XLONG lBound = (kAddrs + 1) * GLoginGuard::UserDelayMs(1);
    for (const int nPerAddr : {1, 4}) {
        SCOPED_TRACE(testing::Message() << nPerAddr << " connections per address");
        GLoginGuard g;
        std::vector<std::string> addrs;
        std::vector<uint32_t> next;  // when each connection tries again
        for (int a = 0; a < kAddrs; ++a)
            for (int k = 0; k < nPerAddr; ++k) {
                addrs.push_back("10.2.0." + std::to_string(a + 2));
                next.push_back(0);
            }
        int nGuesses = 0;
        std::vector<XLONG> ownerWaits;
        uint32_t tAsked = 5000;  // the owner's pending login
        for (uint32_t t = 0; t < kRun; t += kStep) {
            for (size_t i = 0; i < addrs.size(); ++i) {
                if (t < next[i]) continue;
                const GLoginGuard::Result r = g.Attempt(u"op", true, addrs[i].c_str(), t, 0, [] { return false; });
                if (r.lWaitMs > 0) continue;
                ++nGuesses;
                next[i] = t + static_cast<uint32_t>(r.lDelayMs);
            }
            if (t < tAsked) continue;
            const GLoginGuard::Result r = g.Attempt(u"op", true, "10.2.1.1", t, 0, [] { return true; });
            if (!r.bMatch) continue;
            ownerWaits.push_back(static_cast<XLONG>(t - tAsked));
            tAsked = t + 7300;
        }
        EXPECT_GE(ownerWaits.size(), kRun / (7300 + lBound));
        for (size_t i = 0; i < ownerWaits.size(); ++i)
            EXPECT_LE(ownerWaits[i], lBound) << "login " << i;
        EXPECT_LE(nGuesses, static_cast<int>(kRun / GLoginGuard::UserDelayMs(1)) + 1);
        EXPECT_GE(nGuesses, static_cast<int>(kRun / GLoginGuard::kMaxDelayMs));  // the guessing went on
    }
}

// A name that has logged in from an address is trusted there: once the name has failed (guessers
// of it elsewhere), attempts of it from that address wait for the address's turn alone, not
// for the name's.
TEST(LoginGuard, ANameTrustedOnTheAddressItLoggedInFromWaitsNoTurnThere)
{
    struct Row {
        uint32_t t;
        const XCHAR* sUser;
        const char* sAddr;
        bool bRight;
        XLONG lKind;  // kWait, kMatch, or 0: a failure
        XLONG lValue; // the wait or the delay
    } rows[] = {
        {0, u"op", "10.0.0.1", true, kMatch, 0},      // his own address: trusted from now on
        {0, u"x", "10.0.0.1", false, 0, 1000},        // a guesser of another name there fails
        {100, u"x", "10.0.0.1", false, kWait, 900},   // and waits for its turns
        {100, u"op", "10.0.0.1", true, kMatch, 0},    // the owner does not
        {100, u"op", "10.0.0.2", true, kMatch, 0},    // nor elsewhere, while his name has not failed
        {100, u"op", "10.0.0.9", false, 0, 1000},     // a guess of his name from elsewhere fails
        {200, u"op", "10.0.0.8", false, kWait, 900},  // the next from elsewhere waits the name's turn
        {200, u"op", "10.0.0.1", false, kWait, 300},  // from his address the address's turn alone
        {500, u"op", "10.0.0.1", true, kMatch, 0},
        {500, u"op", "10.0.0.1", false, 0, 2000},     // a wrong password there counts as any
        {600, u"op", "10.0.0.1", true, kWait, 900},
    };
    GLoginGuard g;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        int nChecks = 0;
        const GLoginGuard::Result res = g.Attempt(r.sUser, true, r.sAddr, r.t, 0, [&] {
            ++nChecks;
            return r.bRight;
        });
        EXPECT_EQ(nChecks, r.lKind == kWait ? 0 : 1) << i;
        EXPECT_EQ(res.lWaitMs, r.lKind == kWait ? r.lValue : 0) << i;
        EXPECT_EQ(res.bMatch, r.lKind == kMatch) << i;
        EXPECT_EQ(res.lDelayMs, r.lKind == 0 ? r.lValue : 0) << i;
    }
    EXPECT_TRUE(g.Trusted(u"op", "10.0.0.1"));
    EXPECT_FALSE(g.Trusted(u"op", "10.0.0.8"));
    EXPECT_FALSE(g.Trusted(u"x", "10.0.0.1"));
    g.Clear();
    EXPECT_FALSE(g.Trusted(u"op", "10.0.0.1"));
}

// Each name keeps its own trusted addresses: another account logging in from more addresses than
// a name keeps pushes none of the owner's out, and guessers of his name elsewhere then hold him
// back in nothing on his address. A name logging in from more addresses than it keeps loses the
// one it logged in from longest ago (a login again keeps one); more names than the table holds
// push out the name that logged in longest ago.
TEST(LoginGuard, EachNameKeepsItsOwnTrustedAddresses)
{
    GLoginGuard g;
    constexpr int kAddrs = GLoginGuard::kTrustedAddrs;
    ASSERT_TRUE(LogIn(g, u"op", Addr(0)));
    constexpr int kViewerAddrs = 300;
    for (int i = 1; i <= kViewerAddrs; ++i)
        ASSERT_TRUE(LogIn(g, u"viewer", Addr(i))) << i;
    EXPECT_TRUE(g.Trusted(u"op", Addr(0).c_str()));
    EXPECT_EQ(g.TrustedPairs(), 1 + kAddrs);
    EXPECT_EQ(g.TrustedNames(), 2);
    EXPECT_TRUE(g.Trusted(u"viewer", Addr(kViewerAddrs - kAddrs + 1).c_str()));
    EXPECT_FALSE(g.Trusted(u"viewer", Addr(kViewerAddrs - kAddrs).c_str()));
    EXPECT_FALSE(g.Trusted(u"viewer", Addr(0).c_str()));  // a pair, not a name or an address
    ASSERT_EQ(Fail(g, u"op", Addr(500), 0), 0);
    EXPECT_EQ(Fail(g, u"op", Addr(501), 1), GLoginGuard::UserDelayMs(1) - 1);
    EXPECT_TRUE(LogIn(g, u"op", Addr(0), 1));

    for (int k = 1; k < kAddrs; ++k)
        ASSERT_TRUE(LogIn(g, u"op", Addr(2000 + k), 2000)) << k;
    // Logins again from two of them: Addr(2002) is now the one logged in from longest ago.
    ASSERT_TRUE(LogIn(g, u"op", Addr(2001), 2000));
    ASSERT_TRUE(LogIn(g, u"op", Addr(0), 2000));
    ASSERT_TRUE(LogIn(g, u"op", Addr(3000), 2000));
    EXPECT_FALSE(g.Trusted(u"op", Addr(2002).c_str()));
    for (int a : {0, 2001, 2003, 3000})
        EXPECT_TRUE(g.Trusted(u"op", Addr(a).c_str())) << a;
    EXPECT_EQ(g.TrustedPairs(), 2 * kAddrs);

    // The viewer logged in longest ago: the first name beyond the table pushes it out.
    for (int n = 0; n < GLoginGuard::kTrustedNames - 1; ++n)
        ASSERT_TRUE(LogIn(g, Name(n), Addr(0), 3000)) << n;
    EXPECT_EQ(g.TrustedNames(), GLoginGuard::kTrustedNames);
    EXPECT_FALSE(g.Trusted(u"viewer", Addr(kViewerAddrs).c_str()));
    EXPECT_TRUE(g.Trusted(u"op", Addr(0).c_str()));
    EXPECT_TRUE(g.Trusted(Name(0).c_str(), Addr(0).c_str()));
    g.Clear();
    EXPECT_EQ(g.TrustedPairs(), 0);
}

// Concurrent attempts on one user from many connections and addresses: one is evaluated,
// the others wait their turn.
TEST(LoginGuard, ConcurrentAttemptsOnOneUserAreEvaluatedOneAtATime)
{
    GLoginGuard g;
    std::atomic<int> nChecks{0};
    std::atomic<int> nWaits{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const std::string addr = Addr(i);
            for (int k = 0; k < 50; ++k) {
                const GLoginGuard::Result r = g.Attempt(u"op", true, addr.c_str(), 5000, 0, [&] {
                    nChecks.fetch_add(1);
                    return false;
                });
                if (r.lWaitMs > 0) nWaits.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nChecks.load(), 1);
    EXPECT_EQ(nWaits.load(), 8 * 50 - 1);
}

}  // namespace
