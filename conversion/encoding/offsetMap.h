#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Inside the encoding stage: moves sorted offsets into a text (line starts)
// to the same points in the text it becomes, as a conversion goes along it.
class OffsetMap {
public:
    explicit OffsetMap(std::vector<std::size_t>* offsets)
        : next_(offsets ? offsets->begin() : std::vector<std::size_t>::iterator {}),
          end_(offsets ? offsets->end() : std::vector<std::size_t>::iterator {})
    {
    }

    // The next offset not yet moved; npos when there is none.
    std::size_t next() const { return next_ == end_ ? std::string::npos : *next_; }

    // Moves the offsets up to `before` in the old text, `after` in the new
    // one; those before `firstKept` (inside a change) go to where it began.
    void moveUpTo(std::size_t before, std::size_t after, std::size_t firstKept = 0)
    {
        for (; next_ != end_ && *next_ <= before; ++next_)
            *next_ = after - (before - std::max(*next_, firstKept));
    }

    // The offsets not moved yet are past the end: they go to the new end.
    void moveRestTo(std::size_t end)
    {
        for (; next_ != end_; ++next_)
            *next_ = end;
    }

private:
    std::vector<std::size_t>::iterator next_;
    std::vector<std::size_t>::iterator end_;
};
