#pragma once

class ZKSamplerSound;

// The guards of the tree change a zone follows, shared by its tree reading and its file facts.
namespace zkzone
{
// The zone whose own write of a group's or the groups element's attribute the message thread is
// making: it is not told of its own change, as it would not be as the element's listener.
extern thread_local const ZKSamplerSound* zoneWritingInheritedAttribute;

// Set while a zone follows a change of the tree: the file facts that the change leads to are written
// once every listener has heard of the change itself.
extern thread_local int zonesFollowingTreeChange;

struct FollowingTreeChange
{
    FollowingTreeChange() { ++zonesFollowingTreeChange; }
    ~FollowingTreeChange() { --zonesFollowingTreeChange; }
};
} // namespace zkzone
