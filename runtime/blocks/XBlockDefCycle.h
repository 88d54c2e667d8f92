// The cycle of a declarative block class: the input update, then the class's Step.
//
// Included by the source that defines a class's Step, which then instantiates the class's
// base there (template class XBlockDef<C>;): Main is compiled once, next to Step, which it
// calls directly and the compiler inlines. Other sources (the registration) see Main only
// declared, so no copy of it without Step inlined can take its place in the class's virtual
// table.
#pragma once

#include "blocks/XBlockClass.h"

template <class D, class Base>
XSHORT XBlockDef<D, Base>::Main()
{
    if (XIsError(this->UpdateInputs()))
        return XR_INPUT_ERROR;
    return static_cast<D*>(this)->Step();
}
