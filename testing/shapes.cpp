/*
 * Generates postfix expressions by sending operands and operators through one Writer, the shapes
 * differing in the order of those calls. In the other direction, infixByTree links each operator
 * to its two operands by position and then walks the links. Both tree traversals keep their own
 * stack on the heap, so a deep chain cannot exhaust the call stack.
 */
#include "shapes.hpp"

#include "alphabet.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace shapes {
namespace {

struct Writer {
    std::string text;
    std::size_t operands = 0;
    std::size_t operators = 0;
    void operand() { text += static_cast<char>('a' + operands++ % 26); }
    void op() { text += alphabet::operatorAt(operators++); }
};

// xorshift64*: fast, and the same sequence on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
};

void balanced(Writer& out, std::size_t leaves)
{
    // Post-order over a complete tree, iteratively: each frame is a subtree's
    // leaf count and whether its children are done.
    std::vector<std::pair<std::size_t, bool>> todo{{leaves, false}};
    // The stack is last in, first out, so a subtree's marker goes in first and its left half last.
    // A count of 5 splits into 2 on the left and 3 on the right, then emits its operator; a count
    // of 2 or more never yields an empty half.
    while (!todo.empty()) {
        auto [count, childrenDone] = todo.back();
        todo.pop_back();
        if (count == 1) {
            out.operand();
        } else if (childrenDone) {
            out.op();
        } else {
            todo.push_back({count, true});
            todo.push_back({count - count / 2, false});
            todo.push_back({count / 2, false});
        }
    }
}

} // namespace

bool known(std::string_view shape)
{
    return shape == "left" || shape == "right" || shape == "balanced" || shape == "random";
}

std::string generate(std::string_view shape, std::size_t length, std::uint64_t seed)
{
    if (length == 0)
        throw std::invalid_argument("length must be at least 1");
    // Rounds down for an even length: 7 and 8 both give 3 operators and 4 operands.
    const std::size_t operators = (length - 1) / 2;
    Writer out;
    out.text.reserve(2 * operators + 1);
    if (shape == "left") {
        out.operand();
        for (std::size_t i = 0; i < operators; ++i) {
            out.operand();
            out.op();
        }
    } else if (shape == "right") {
        for (std::size_t i = 0; i <= operators; ++i)
            out.operand();
        for (std::size_t i = 0; i < operators; ++i)
            out.op();
    } else if (shape == "balanced") {
        balanced(out, operators + 1);
    } else if (shape == "random") {
        // A random walk of the stack depth: an operand or an operator with
        // equal chance wherever both are possible, until the operands run out.
        Random random{seed * 0x9E3779B97F4A7C15ULL + 1};
        std::size_t depth = 0;
        std::size_t operandsLeft = operators + 1;
        std::uint64_t bits = 0;
        int bitsLeft = 0;
        // Ends with no operands left and one entry on the stack. An operator is reached only at
        // depth 2 or more, since a lower depth forces an operand while any remain.
        while (operandsLeft > 0 || depth > 1) {
            if (bitsLeft == 0) {
                bits = random.next();
                bitsLeft = 64;
            }
            const bool coin = bits & 1;
            bits >>= 1;
            --bitsLeft;
            if (operandsLeft > 0 && (depth < 2 || coin)) {
                out.operand();
                --operandsLeft;
                ++depth;
            } else {
                out.op();
                --depth;
            }
        }
    } else {
        throw std::invalid_argument("unknown shape: " + std::string(shape));
    }
    // A member of a local is not moved implicitly on return, so without the move the text would be
    // copied.
    return std::move(out.text);
}

std::string infixByTree(const std::string& postfix)
{
    // One past the last position, so it can mark a node without children, which is an operand.
    const std::size_t none = postfix.size();
    std::vector<std::size_t> left(postfix.size(), none);
    std::vector<std::size_t> right(postfix.size(), none);
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < postfix.size(); ++i) {
        const char c = postfix[i];
        if (alphabet::isOperator(c)) {
            if (stack.size() < 2)
                throw std::invalid_argument("not a valid expression");
            // The top entry is the right child; the left child's slot is then reused for the
            // operator. For ab- this gives right 1, left 0 and a stack holding 2.
            right[i] = stack.back();
            stack.pop_back();
            left[i] = stack.back();
            stack.back() = i;
        } else {
            stack.push_back(i);
        }
    }
    // Rejects empty input as well as leftovers, such as the two entries of abc+.
    if (stack.size() != 1)
        throw std::invalid_argument("not a single expression");

    // In-order walk; a node is visited once on the way down (0), once between
    // its children (1) and once after them (2).
    std::string infix;
    std::vector<std::pair<std::size_t, int>> walk{{stack.back(), 0}};
    while (!walk.empty()) {
        auto& [node, visit] = walk.back();
        if (left[node] == none) {
            infix += postfix[node];
            walk.pop_back();
        } else if (visit == 0) {
            infix += '(';
            // Must come before the push, which can reallocate the vector and invalidate the
            // references to this entry.
            visit = 1;
            walk.push_back({left[node], 0});
        } else if (visit == 1) {
            infix += postfix[node];
            visit = 2;
            walk.push_back({right[node], 0});
        } else {
            infix += ')';
            walk.pop_back();
        }
    }
    return infix;
}

} // namespace shapes
