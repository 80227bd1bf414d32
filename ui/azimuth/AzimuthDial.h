#pragma once

#include <QLineF>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace morvenal::ui {

// The angle as a pointer on a dial.
class AzimuthDial : public QWidget {
public:
    explicit AzimuthDial(QWidget* parent);
    void SetCode(std::optional<std::int32_t> code);
    QSize sizeHint() const override { return {150, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The face is drawn once for each size; a frame draws the pointer alone.
    const QPixmap& Face();
    QLineF Pointer(std::int32_t code) const;
    std::optional<std::int32_t> code_;
    QPixmap face_;
};

}  // namespace morvenal::ui
