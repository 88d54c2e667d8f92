// The cycle of a declarative block class: the input update, then the class's Step.
//
// Included by the source that defines a class's Step, which then instantiates the class's
// base there (template class XBlockDef<C>;): Main is compiled once, next to Step, which it
// calls directly and the compiler inlines. Other sources (the registration) see Main only
// declared, so no copy of it without Step inlined can take its place in the class's virtual
// table.
//
// Main holds only the fast paths and the call of Step, so that it needs no stack frame; the
// first input that needs more sends the block to MainFrom (out of line), which runs the
// general path for it and the inputs after it and then Step.
//
// The input update is XBlock::UpdateBlockInputs unrolled over the class's input table, whose
// flags and accepted types are constants here: each input's fast path (XBlock::FastUpdateInput)
// compiles to a few loads, tests and a copy, without reading the table, and the first input
// that needs more goes with the rest to the general path as in UpdateBlockInputs. The block's
// input count is its table's (set by XBlockClassCore's constructor and never changed).
#pragma once

#include <cstddef>
#include <utility>

#include "blocks/XBlockClass.h"
#include "blocks/XBlockCont.h"

namespace xblockdef_detail {

// The fast paths of inputs I... in order; at the first that needs more, its index goes to
// *pStop and the result is false. Always inlined: as a call of its own (which GCC chose for
// a lambda here) the cycle paid a call, a stack frame and reloads of the captures per block.
template <class D, size_t... I>
[[gnu::always_inline]] inline bool FastInputs(const XBlockCont* pSeq, _XIV* pIns, size_t* pStop,
                                              std::index_sequence<I...>)
{
    return ((XBlock::FastUpdateInput(pSeq, pIns + I, D::kIn[I].Cfg.wFlags, D::kIn[I].Cfg.wTypes) ||
             (*pStop = I, false)) &&
            ...);
}

}  // namespace xblockdef_detail

template <class D, class Base>
XSHORT XBlockDef<D, Base>::UpdateDeclaredInputs()
{
    if constexpr (!requires { D::kIn; }) {
        return XR_OK;
    } else if constexpr (std::size(D::kIn) == 0) {
        return XR_OK;
    } else {
        _XIV* const pIns = this->m_pInVars;
        if (pIns == nullptr)
            return XR_ASSERTION;
        size_t nStop = 0;
        if (xblockdef_detail::FastInputs<D>(this->GetOwnerSeq(), pIns, &nStop,
                                            std::make_index_sequence<std::size(D::kIn)>{}))
            return XR_OK;
        return this->UpdateInputsFrom(std::data(D::kIn), static_cast<XSHORT>(nStop));
    }
}

template <class D, class Base>
XSHORT XBlockDef<D, Base>::Main()
{
    if constexpr (requires { D::kIn; }) {
        if constexpr (std::size(D::kIn) != 0) {
            _XIV* const pIns = this->m_pInVars;
            size_t nStop = 0;
            if (pIns == nullptr ||
                !xblockdef_detail::FastInputs<D>(this->GetOwnerSeq(), pIns, &nStop,
                                                 std::make_index_sequence<std::size(D::kIn)>{}))
                return MainFrom(nStop);
        }
    }
    return static_cast<D*>(this)->Step();
}

template <class D, class Base>
XSHORT XBlockDef<D, Base>::MainFrom(size_t nFirst)
{
    if (this->m_pInVars == nullptr ||
        XIsError(this->UpdateInputsFrom(std::data(D::kIn), static_cast<XSHORT>(nFirst))))
        return XR_INPUT_ERROR;
    return static_cast<D*>(this)->Step();
}
