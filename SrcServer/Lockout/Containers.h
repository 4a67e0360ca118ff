// The hash map used for every table of the module, keyed by 32-bit node IDs
// or by packed operation pairs.
//
// An open-addressing flat map: one probe sequence over contiguous slots, no
// allocation per entry. It moves its elements when it grows or when an
// element is erased, so no caller may keep a pointer or reference into it
// across a call that can insert; what must stay put (observer lists, nodes)
// is held by pointer and allocated on its own.
#ifndef LOCKOUT_CONTAINERS_H
#define LOCKOUT_CONTAINERS_H

#include <boost/unordered/unordered_flat_map.hpp>

template <class Key, class Value> using CIntMap = boost::unordered_flat_map<Key, Value>;

#endif
