/*
 * Ties each fault to its display name and its link word through one table, searched by fault one
 * way and by word the other.
 */
#include "Fault.h"

#include <array>

namespace morvenal::reception {

namespace {

struct Words {
    Fault fault;
    std::string_view name;
    std::string_view key;
};
// Any stays first, as Of falls back to entry 0: a fault with no row here would be named "ошибка",
// and its key would read back as Any.
constexpr std::array<Words, 10> kWords = {{
    {Fault::Any, "ошибка", "any"},
    {Fault::WrongTag1, "неверный признак, байт 1", "tag1"},
    {Fault::WrongTag2, "неверный признак, байт 2", "tag2"},
    {Fault::WrongTag3, "неверный признак, байт 3", "tag3"},
    {Fault::Short, "короче 3 байт", "short"},
    {Fault::Long, "длиннее 3 байт", "long"},
    {Fault::Gap, "пропуск", "gap"},
    {Fault::StepOver, "шаг больше допуска", "step"},
    {Fault::LinkLoss, "обрыв связи", "loss"},
    {Fault::LineError, "ошибка линии", "line"},
}};

const Words& Of(Fault fault)
{
    for (const Words& words : kWords)
        if (words.fault == fault)
            return words;
    return kWords[0];
}

}  // namespace

std::string_view FaultName(Fault fault)
{
    return Of(fault).name;
}

std::string_view FaultKey(Fault fault)
{
    return Of(fault).key;
}

std::optional<Fault> FaultOfKey(std::string_view key)
{
    // The match is exact and minds case: "Gap" or an empty key finds nothing.
    for (const Words& words : kWords)
        if (words.key == key)
            return words.fault;
    return std::nullopt;
}

}  // namespace morvenal::reception
