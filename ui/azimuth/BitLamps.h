#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

namespace morvenal::ui {

// The fourteen bits of the code: lit while set, ringed green once they have
// changed since the reset and red when stuck over a whole turn.
class BitLamps : public QWidget {
public:
    explicit BitLamps(QWidget* parent);
    void Show(std::optional<std::int32_t> code, std::uint16_t changed, std::uint16_t stuck);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Drawn once for each size: the numbers, and a lamp of each look.
    void Prepare();
    std::size_t Look(int bit) const;  // which of lamps_
    QRectF LampRect(int bit) const;
    QPixmap numbers_;
    std::array<QPixmap, 6> lamps_;  // unlit, lit; each grey, green, red
    std::int32_t code_ = 0;
    bool known_ = false;
    std::uint16_t changed_ = 0;
    std::uint16_t stuck_ = 0;
};

}  // namespace morvenal::ui
