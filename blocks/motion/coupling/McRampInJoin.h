// How the slave of a coupling joins a moving target (cam-in, combine-axes): a ramp-in
// polynomial planned at the connection and planned again while the target's motion would take
// the slave beyond its limits (McRampInRenew, McRampInShorten), the bounded chase (McChase.h)
// where no ramp-in keeps them, and a ramp-in tried again once the target stops accelerating.
//
// The block keeps the ramp-in's polynomial in its states (r0..r5, rt) and the slave's tick count
// t0; it gives this class the target's rows (the cam, the combination of the masters) and the
// slave's state in the same coordinates, and stores what the class plans.
#pragma once

#include "axis/McAxis.h"
#include "laws/McCam.h"

// The slave's limits for a ramp-in and the chase: its application velocity, acceleration,
// deceleration and jerk.
McRampLimits McSlaveRampLimits(const OM_Axis* ax);

// The join state of one coupling block, kept from its start until the slave has joined.
class McRampInJoin {
public:
    // A new start: no chase, no trend of the target's acceleration.
    void Reset();
    // The bounded chase leads the slave.
    bool Chases() const { return m_bChase; }
    // The chase leads from now on: a connection without ramp-in, or a ramp-in's rows beyond the
    // slave's limits (McCouple::GuardJoin).
    void ChaseNow() { SetChase(true); }
    // The chase has brought the slave onto its target.
    void EndChase() { SetChase(false); }
    // Where the chase's search for the end time of its plan onto the target ended in the last
    // tick (0: none; McChaseStep), and the one to note for the next.
    double ChasePlanEnd() const { return m_dChaseTf; }
    void NoteChasePlanEnd(double tf) { m_dChaseTf = tf; }
    // The rate at which the target's acceleration changes, from a0 (now) and a1 (one tick
    // ahead) with the one noted a tick before (McTargetJerk); 0 before any was noted.
    double Jerk(double a0, double a1, double T) const
    {
        return m_bPrevA ? McTargetJerk(m_dPrevA, a0, a1, T) : 0.0;
    }
    // An acceleration was noted since the start.
    bool HasTrend() const { return m_bPrevA; }
    // The target's acceleration now, for the next tick's Jerk.
    void NoteAcc(double a)
    {
        m_dPrevA = a;
        m_bPrevA = true;
    }
    // A ramp-in from the slave's state s onto the target g (now), with factor R and j the
    // target's jerk: the ramp-in to store; none, and the chase leads, where no ramp-in keeps the
    // slave within lim. pV1 (optional): the target's velocity one tick ahead, with which the
    // plan's first row is checked (McRampInPlanWithin).
    McRampIn Plan(const McSva& g, const McSva& s, double R, const McRampLimits& lim, double T, double j,
                  const double* pV1 = nullptr);
    // Keep has work: the chase leads, or the ramp-in q still runs at its time t.
    bool Due(const McRampIn& q, double t, double T) const
    {
        return m_bChase || (q.rt >= T && t < q.rt);
    }
    // One tick of a ramp-in that runs (q at its time t) or of the chase, with the target now
    // (g0) and one tick ahead (g1: a ramp-in planned now is planned against its acceleration, and
    // its first row is checked with its velocity), the slave's state s, the ramp-in factor R
    // in force (about 0: the chase never goes back to a ramp-in) and the factor rShorten a
    // shortened ramp-in is planned with, j the target's jerk. A ramp-in planned again that the
    // target keeps putting off gives way to the chase, and so does one running once the target
    // holds where the chase joins within half its time left; the chase goes back to a ramp-in
    // once the target stops accelerating. A ramp-in that renewals lengthened is planned afresh once they
    // stop (a plain one may then join much sooner), and so is a first plan lengthened beside an
    // accelerating target, tried again soon once the slave's velocity turns. True when *pq is the
    // ramp-in to store and the slave's t0 is to restart (false: *pq is not to be stored).
    bool Keep(McRampIn* pq, double t, const McSva& g0, const McSva& g1, const McSva& s, const OM_Axis* ax, double R,
              double rShorten, double T, double j);
    // The rows the block wrote are to be guarded (McCouple::GuardJoin): the chase leads, or the
    // ramp-in of duration rt adds to row 1 or added to row 0 (n0 the slave's tick count t0): the
    // step from its last row onto the target's own is judged too, as the target's acceleration
    // may step there as well. A ramp-in just planned (n0 0) that is shorter than a tick adds to
    // no row: the slave steps from its own row onto the target's row 1, judged as well (small
    // gaps beside a target whose acceleration changes at the slave's jerk limit: the step would
    // add the slave's lag to the target's change).
    bool Guards(double rt, XLONG n0, double T) const
    {
        return m_bChase || (rt >= T ? static_cast<double>(n0) * T / rt < 1.0 : rt > 0.0 && n0 == 0);
    }
    // The slave has joined its target: no chase, and no ramp-in (of duration rt) still runs.
    bool Joined(double rt, XLONG n0, double T) const { return !m_bChase && (rt < T || n0 * T > rt); }

private:
    // The ramp-in planned from the slave's state in a tick (McRampInPlanWithin against the
    // target's acceleration of the next tick), alike for Fresh, Sooner and McRampInShorten: made
    // once, where the first of them needs it.
    struct SlavePlan {
        McRampIn q;
        bool bFits = false;
        bool bMade = false;
    };
    static const McRampIn& PlanFromSlave(SlavePlan* p, const McSva& g0, const McSva& g1, const McSva& s,
                                         const McRampLimits& lim, double R, double T, double j);

    // The chase leads or not; a chase starts afresh, without a plan followed.
    void SetChase(bool b)
    {
        m_bChase = b;
        m_dChaseTf = 0.0;
    }
    // A ramp-in that renewals lengthened, planned afresh with factor R from the slave's state s
    // (the target now g0 and one tick ahead g1; *pPlan): true where that plan is stored in
    // *pq (it keeps lim and ends well within rest, the time the ramp-in in force has left); else
    // the next try is set.
    bool Fresh(McRampIn* pq, SlavePlan* pPlan, double rest, const McSva& g0, const McSva& g1, const McSva& s,
               const McRampLimits& lim, double R, double T, double j);

    // A ramp-in running once the target, which accelerated during the join, holds its velocity:
    // the plan from the slave's state now (*pPlan), shortened (McRampInShortest), is stored in *pq
    // where it keeps lim and joins at least a tick sooner than the one in force, rest its time left
    // (true). The lengths the target's acceleration asked for no longer serve, and the 1.25 steps
    // of the plans before may leave much of a step unused; tried each tick while the ramp-in runs.
    bool Sooner(McRampIn* pq, SlavePlan* pPlan, double rest, const McSva& g0, const McSva& g1, const McSva& s,
                const McRampLimits& lim, double R, double T, double j);

    bool m_bChase = false;       // the bounded chase leads the slave
    double m_dChaseTf = 0.0;     // where the chase's search for its plan's end ended in the last tick
    bool m_bChaseArmed = false;  // the target accelerated during the chase (McChaseRampRetry)
    double m_dRampLeft = 0.0;    // the time a ramp-in may still take, renewals included
    double m_dRampAT = 0.0;      // the target's acceleration the ramp-in in force was planned against
    int m_nFresh = 0;            // ticks until a lengthened ramp-in is planned afresh (0: none due)
    int m_nFreshWait = 0;        // the wait before that plan, doubled on each plan not taken
    double m_dPrevSV = 0.0;      // the slave's velocity of the tick before, while a ramp-in runs
    double m_dPrevA = 0.0;       // the target's acceleration of the tick before (m_bPrevA)
    bool m_bPrevA = false;
    bool m_bTargetAccelerated = false;  // the target's acceleration left McTargetSteady since the plan
    bool m_bChaseWeighed = false;  // the chase was weighed against the ramp-in since the target last accelerated
};
