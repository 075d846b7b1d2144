/*
 * Holds the program's texts, menu and dialog layouts as constant tables and draws its icons.
 * Resources hands out one record that points to the tables, and String looks texts up through it.
 * Icon serves status panes and indicators, while CommandIcon serves commands, preferring the
 * desktop theme over the built-in SVG pictures. ToolbarStrip asks CommandIcon for each button and
 * paints a lettered tile where there is no picture. Both icon functions keep their results in
 * static maps without a lock, so they belong on the GUI thread, as pixmaps do in Qt.
 */
#include "app/AppResources.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <iterator>
#include <map>
#include <memory>

namespace velta {

namespace {

using namespace res;

// The separators inside a text are part of its format and must survive editing. A bar divides list
// entries; file filters alternate a name with its patterns and end in two bars; 114 alternates a
// heading with a number. In command texts letterFor takes what follows the last line break as the
// tool tip.
const StringEntry kStrings[] = {
    {102, u"Проект"},
    {103, u"Управление картой|Основные инструменты|Управление слоями|Атрибутивная информация|Поиск|Ошибки|Стили"},
    {104, u"Привязка к узлам объектов"},
    {105, u"Автоматическая прокрутка карты"},
    {106, u"Перемещать одинаковые точки разных объектов"},
    {107, u"Отображать сетку"},
    {108, u"Выбор размера текста мышкой"},
    {109, u"Выбор угла поворота текста мышкой"},
    {110, u"В работе ГИС есть ошибки. Нажмите для подробной информации."},
    {111, u"Отображать узлы в отчете"},
    {112, u"В активной карте|В новой карте|Списком|Скрыть"},
    {113, u"Векторные и растровые слои (*.geoind, *.bmp, *.tif, *.ecw, *.jpg, *.pyimg, *.png)|*.geoind;*.metadata;*.bmp;"
          u"*.tif;*.tiff;*.ecw;*.jpg;*.jpeg;*.pyimg;*.png|Векторные слои (*.geoind)|*.geoind;*.metadata|Растровые слои "
          u"(*.tif, *.bmp, *.ecw, *.jpg, *.pyimg, *.png)|*.tif;*.tiff;*.bmp;*.ecw;*.jpg;*.jpeg;*.pyimg;*.png|Проекты и окна "
          u"(*.geoProject;*.geoframe)|*.geoProject;*.geoframe|Все поддерживаемые форматы|*.geoind;*.metadata;*.bmp;*.tif;"
          u"*.tiff;*.ecw;*.geoProject;*.geoframe;*.jpg;*.jpeg;*.pyimg;*.png||"},
    {114, u"№|30|Дата и время сохранения|300|Размер, байт|100"},
    {115, u"Нет автоматически сохраненных проектов!"},
    {116, u"Все поддерживаемые форматы (*.mif,*.tab,*.shp,*.dxf,*.dwg)|*.mif;*.tab;*.shp;*.dxf;*.dwg|Mapinfo "
          u"interchange format (*.mif, *.mid)|*.mif|Mapinfo binary (*.tab)|*.tab|ESRI shape (*.shp)|*.shp|Autocad "
          u"(*.dxf, *.dwg)|*.dxf;*.dwg|Mapinfo Workspace (*.wor)|*.wor||"},
    {117, u"Требуется активная карта|У активной карты не задана координатная система"},
    {128, u"ГИС Velta"},
    {136, u"Привязка к линиям объектов и создание ответной точки"},
    // Prompt, a line break, tool tip.
    {5000, u"Открыть векторный или растровый слой\nОткрыть слой"},
    {5001, u"Открыть растровый слой\nОткрыть растр"},
    {5006, u"Открыть список объектов слоя\nНовый список"},
    {5007, u"Выполнить SQL-запрос к слоям\nSQL-запрос"},
    {5008, u"Создать новый векторный слой\nСоздать слой"},
    {5009, u"Показать или скрыть панель управления слоями\nПанель слоев"},
    {5012, u"Закрыть слои\nЗакрыть слой"},
    {5013, u"Отменить несохраненные изменения в слоях\nОтменить изменения"},
    {5015, u"Изменить структуру атрибутов слоя\nСтруктура слоя"},
    {5017, u"Создать новый отчет\nНовый отчет"},
    {5019, u"Сохранить активное окно в файл\nСохранить окно"},
    {5021, u"Показать или скрыть панель атрибутивной информации\nАтрибуты"},
    {5022, u"Сохранить проект со всеми окнами\nСохранить проект"},
    {5023, u"Открыть проект или сохраненное окно\nОткрыть проект"},
    {5026, u"Сохранить копию слоя в другой файл\nСохранить копию"},
    {5027, u"Создать запросный слой из выбранных объектов\nЗапросный слой"},
    {5028, u"Показать или скрыть панель поиска\nПоиск"},
    {5029, u"Закрыть все слои и окна\nЗакрыть все"},
    {5030, u"Показать или скрыть панель основных инструментов\nОсновные инструменты"},
    {5032, u"Настройки ГИС\nНастройки"},
    {5033, u"Показать или скрыть панель ошибок\nОшибки"},
    {5049, u"Показать или скрыть панель стилей\nСтили"},
    {5058, u"Открыть слой или проект\nОткрыть слой или проект"},
    {5060, u"Привязать растр к координатам\nПривязка растра"},
    {5061, u"Открыть автоматически сохраненный проект\nАвтосохранение"},
    {5063, u"Обновить значения поля слоя\nОбновить поле"},
    {5068, u"Способ представления:"},
    {5071, u"Импортировать векторные данные\nИмпорт"},
    {5073, u"Экспортировать слои\nЭкспорт"},
    {5079, u"Просмотреть предыдущие версии и удаленные объекты\nПредыдущие объекты"},
    {5085, u"Показать или скрыть историю операций\nИстория операций"},
    {5086, u"Импортировать точки из текстовых файлов\nИмпорт текста"},
    {5096, u"Настроить подключение к серверу Oracle\nOracle"},
    {5098, u"Открыть слой из базы данных Oracle\nСлой из БД"},
    {5100, u"Обновить слои, связанные с таблицами базы данных\nОбновить слои БД"},
    {5102, u"Загрузить векторные слои в базу данных Oracle\nЗагрузить в БД"},
    {5104, u"Проверить наличие обновлений программы\nОбновления"},
    {5106, u"Трансформировать растры\nТрансформация растров"},
    {5108, u"Создать пирамидальный растр\nПирамидальный растр"},
    {5113, u"Импортировать сведения из публичной кадастровой карты\nПубличная кадастровая карта"},
    {57600, u"Создать новое окно карты\nНовая карта"},
    {57603, u"Сохранить изменения в слоях\nСохранить"},
    {57606, u"Выбрать принтер и параметры печати\nПараметры печати"},
    {57607, u"Напечатать активное окно\nПечать"},
    {57634, u"Копировать выбранные объекты\nКопировать"},
    {57635, u"Вырезать выбранные объекты\nВырезать"},
    {57637, u"Вставить объекты\nВставить"},
    {57643, u"Отменить последнее действие\nОтменить"},
    {57644, u"Повторить отмененное действие\nВернуть"},
    {57664, u"Сведения о программе\nО программе"},
    {57665, u"Завершить работу ГИС\nВыход"},
    {59392, u"Показать или скрыть панель управления картой\nУправление картой"},
    {59393, u"Показать или скрыть строку состояния\nСтрока состояния"},
};

// Short forms for the flag column of kMainMenu. Rows carrying either flag have command id 0.
constexpr uint16_t P = MF_POPUP_;
constexpr uint16_t S = MF_SEPARATOR_;

// The tree is stored flat, in display order, with the depth in the last column. A popup holds the
// deeper rows that follow it, up to the next row at its own depth or less: the toolbars popup at
// depth 1 holds 5030 and 59392 at depth 2, and 5009 is back at depth 1. Moving a row can therefore
// move it into another popup.
const MenuItem kMainMenu[] = {
    {0, u"&Файл", P, 0},
    {5058, u"Открыть...", 0, 1},
    {5000, u"Открыть слой", 0, 1},
    {5023, u"Открыть проект/окно", 0, 1},
    {5061, u"Открыть автосохраненный проект...", 0, 1},
    {0, nullptr, S, 1},
    {57603, u"Сохранить слои...", 0, 1},
    {5026, u"Сохранить копию слоя...", 0, 1},
    {5019, u"Сохранить активное окно...", 0, 1},
    {5022, u"Сохранить проект...", 0, 1},
    {0, nullptr, S, 1},
    {5013, u"Отменить изменения в слое...", 0, 1},
    {5012, u"Закрыть слой...", 0, 1},
    {5029, u"Закрыть все", 0, 1},
    {0, nullptr, S, 1},
    {5071, u"Импорт векторных данных...", 0, 1},
    {5086, u"Импорт текстовых файлов...", 0, 1},
    {5113, u"Импорт сведений из публичной кадастровой карты ...", 0, 1},
    {5073, u"Экспорт...", 0, 1},
    {0, nullptr, S, 1},
    {57607, u"Печать...", 0, 1},
    {57606, u"Параметры печати...", 0, 1},
    {0, nullptr, S, 1},
    {57665, u"Выход", 0, 1},
    {0, u"&Правка", P, 0},
    {57643, u"Отменить", 0, 1},
    {57644, u"Повторить", 0, 1},
    {5085, u"История операций", 0, 1},
    {0, nullptr, S, 1},
    {57635, u"Вырезать", 0, 1},
    {57634, u"Копировать", 0, 1},
    {57637, u"Вставить", 0, 1},
    {0, nullptr, S, 1},
    {40012, u"Клонировать окно", 0, 1},
    {0, u"&Вид", P, 0},
    {0, u"Панели инструментов", P, 1},
    {5030, u"Основные инструменты", 0, 2},
    {59392, u"Панель управления картой", 0, 2},
    {5009, u"Панель управления слоями", 0, 1},
    {5021, u"Панель просмотра атрибутивной информации", 0, 1},
    {5049, u"Панель стилей", 0, 1},
    {5028, u"Панель поиска", 0, 1},
    {5033, u"Панель ошибок", 0, 1},
    {59393, u"Строка состояния", 0, 1},
    {0, u"Слои", P, 0},
    {5008, u"Создать векторный слой", 0, 1},
    {5027, u"Создать запросный слой по выборке", 0, 1},
    {5015, u"Модифицировать структуру слоя", 0, 1},
    {5063, u"Обновить поле...", 0, 1},
    {5007, u"SQL-запрос", 0, 1},
    {5079, u"Предыдущие/удаленные объекты", 0, 1},
    {0, nullptr, S, 1},
    {5098, u"Открыть слой из БД Oracle", 0, 1},
    {5100, u"Обновить слои, связанные с таблицами БД", 0, 1},
    {5102, u"Загрузить векторные слои в БД Oracle", 0, 1},
    {0, u"Окно", P, 0},
    {57600, u"Новая карта", 0, 1},
    {5017, u"Новый отчет", 0, 1},
    {5006, u"Новый список", 0, 1},
    {0, u"Инструменты", P, 0},
    {5060, u"Привязка растра", 0, 1},
    {5106, u"Трансформация растров", 0, 1},
    {5108, u"Создание пирамидального растра", 0, 1},
    {0, nullptr, S, 1},
    {5032, u"Настройки ГИС", 0, 1},
    {5096, u"Настройки подключения к Oracle", 0, 1},
    {0, u"&Справка", P, 0},
    {5104, u"Проверить наличие обновлений", 0, 1},
    {57664, u"О программе...", 0, 1},
};

// The count is taken from the array, so rows can be added to the menu without touching this entry.
const MenuTemplate kMenus[] = {
    {IDR_MAINFRAME, kMainMenu, uint32_t(std::size(kMainMenu))},
};

// Among the templates in kDialogs, the general settings page is the one that carries this style.
constexpr uint32_t WS_CHILD_ = 0x40000000u;

// Each row gives id, kind, x, y, width, height, style and text. Captions and group boxes share the
// id 0xFFFF, so they cannot be told apart by id. A group box does not contain its controls; they
// merely lie within its rectangle: the second box spans y 88 to 270, and its last check box ends
// at 252. Moving a box means moving those rows too.
const DialogItem kGeneralItems[] = {
    {0xFFFF, CK_GROUPBOX, 8, 6, 484, 74, 0, u"Основные настройки", nullptr},
    {1015, CK_CHECKBOX, 20, 26, 460, 20, WS_TABSTOP_, u"Отображать диалог автосохраненных проектов при старте ГИС", nullptr},
    {5077, CK_CHECKBOX, 20, 50, 460, 20, WS_TABSTOP_ | WS_DISABLED_,
     u"Отображать миниатюры окон в панели задач (требуется перезапуск):", nullptr},
    {0xFFFF, CK_GROUPBOX, 8, 88, 484, 182, 0, u"Обновление программы", nullptr},
    {5078, CK_CHECKBOX, 20, 108, 460, 20, WS_TABSTOP_, u"Автоматически проверять наличие обновлений в фоновом режиме:",
     nullptr},
    {0xFFFF, CK_STATIC, 36, 136, 250, 20, 0, u"Проверять наличие обновлений 1 раз в:", nullptr},
    {1010, CK_COMBO, 290, 133, 150, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {5079, CK_CHECKBOX, 20, 166, 460, 20, WS_TABSTOP_, u"Получать обновления из ветки по умолчанию (рекомендуется):",
     nullptr},
    {0xFFFF, CK_STATIC, 36, 194, 250, 20, 0, u"Ветка для получения обновлений:", nullptr},
    {1023, CK_EDIT, 290, 191, 190, 24, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {5080, CK_CHECKBOX, 20, 232, 460, 20, WS_TABSTOP_, u"Показывать текущую версию (для возможности переустановки):",
     nullptr},
};

// The button that opens nothing has id 2, the Win32 Cancel id, while the default button is 1012,
// which opens the latest project. The lowest button ends at y 396, within the dialog's height of
// 406.
const DialogItem kStartupItems[] = {
    {0xFFFF, CK_STATIC, 12, 10, 476, 76, 0,
     u"Внимание! Обнаружены автоматически сохраненные файлы проектов!\n(при закрытии программы, она автоматически "
     u"сохраняет текущий проект)\n\nЧто вы хотите сделать?",
     nullptr},
    {1011, CK_LISTVIEW, 12, 92, 476, 170, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {1014, CK_CHECKBOX, 12, 270, 476, 22, WS_TABSTOP_, u"Всегда показывать этот диалог при запуске ГИС", nullptr},
    {1012, CK_BUTTON, 12, 300, 476, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_,
     u"Открыть последний проект, сохраненный автоматически", nullptr},
    {1013, CK_BUTTON, 12, 334, 476, 28, WS_TABSTOP_, u"Открыть выбранные проекты", nullptr},
    {2, CK_BUTTON, 12, 368, 476, 28, WS_TABSTOP_, u"Не открывать никаких проектов", nullptr},
};

// CAboutDlg depends on several of these texts. The text of 1004 is a format that takes major,
// minor and build in that order, so its three %i must stay. The text of 1008 is both what the user
// sees and the address opened on a click. 1003 has no text because it receives the program's icon.
const DialogItem kAboutItems[] = {
    {1003, CK_STATIC, 12, 12, 128, 128, 0, nullptr, nullptr},
    {1004, CK_STATIC, 152, 12, 330, 24, 0, u"ГИС \"Вельта\" версия %i.%i сборка %i", nullptr},
    {1006, CK_STATIC, 152, 48, 330, 22, 0, u"Разработка и программирование:", nullptr},
    {0xFFFF, CK_STATIC, 152, 72, 330, 44, 0, u"Команда разработчиков ГИС \"Вельта\"", nullptr},
    {1009, CK_STATIC, 152, 124, 200, 22, 0, u"Используемые модули:", nullptr},
    {1010, CK_STATIC, 352, 124, 130, 22, 0, u"Список внешних модулей", nullptr},
    {1007, CK_STATIC, 12, 160, 470, 22, 0, u"Все права защищены.", nullptr},
    {1008, CK_STATIC, 12, 188, 300, 22, 0, u"https://velta-gis.example/", nullptr},
    {1, CK_BUTTON, 382, 216, 100, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Закрыть", nullptr},
};

// The edit control is empty here; CModulesDlg fills 1018 when the dialog opens. Being read-only
// and multi-line with a scroll bar, it can show a list longer than its 300 units of height.
const DialogItem kModulesItems[] = {
    {1018, CK_EDIT, 8, 8, 586, 300, WS_TABSTOP_ | WS_BORDER_ | WS_VSCROLL_ | ES_MULTILINE_ | ES_READONLY_, nullptr,
     nullptr},
    {1, CK_BUTTON, 494, 318, 100, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Закрыть", nullptr},
};

// Here the Win32 OK id, 1, belongs to the button that starts a check, and closing is left to id 2.
const DialogItem kUpdateItems[] = {
    {1021, CK_EDIT, 8, 8, 584, 300, WS_TABSTOP_ | WS_BORDER_ | WS_VSCROLL_ | ES_MULTILINE_ | ES_READONLY_, nullptr,
     nullptr},
    {1022, CK_PROGRESS, 8, 316, 584, 18, 0, nullptr, nullptr},
    {1010, CK_COMBO, 8, 342, 360, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {1, CK_BUTTON, 380, 342, 100, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Проверить", nullptr},
    {2, CK_BUTTON, 492, 342, 100, 28, WS_TABSTOP_, u"Закрыть", nullptr},
};

// The ids 100 and 138 must match IDD in CAboutDlg and CModulesDlg, which look their templates up
// by it. Control ids need to be unique just within one dialog: 1010 is a combo box in the update
// dialog and a label in the about box.
const DialogTemplate kDialogs[] = {
    {100, u"ГИС \"Velta\"", 494, 256, 0, kAboutItems, uint32_t(std::size(kAboutItems))},
    {135, u"Автоматически сохраненные проекты", 500, 406, 0, kStartupItems, uint32_t(std::size(kStartupItems))},
    {138, u"Информация об используемых модулях", 602, 356, 0, kModulesItems, uint32_t(std::size(kModulesItems))},
    {139, u"Автоматическое обновление программы", 600, 378, 0, kUpdateItems, uint32_t(std::size(kUpdateItems))},
    {IDD_SETTINGS_GENERAL, u"", 500, 280, WS_CHILD_, kGeneralItems, uint32_t(std::size(kGeneralItems))},
};

// After the magic value and the record's own size come pairs of table pointer and row count. The
// last pair is null and 0, an empty table.
const ResourceTables kTables = {
    kResourceMagic, sizeof(ResourceTables), kStrings, uint32_t(std::size(kStrings)), kDialogs,
    uint32_t(std::size(kDialogs)), kMenus, uint32_t(std::size(kMenus)), nullptr, 0,
};

// A zero marks a gap between groups and has no picture. ToolbarStrip leaves zeros out, so a
// button's place in the strip is not its index here: 5058 has index 4 but takes strip slot 3.
const uint32_t kMainToolbar[] = {57600, 5017, 5006, 0, 5058, 57603, 0, 57635, 57634, 57637, 0, 57607, 0, 57643, 57644};
// The order here is also the order of the pictures in the strip. Leaving out the gaps gives 20
// buttons, a strip 480 pixels wide.
const uint32_t kMapToolbar[] = {40008, 40009, 40010, 40155, 40171, 40325, 0, 40017, 40286, 40151, 0, 40028, 40020,
                                40022, 40034, 40024, 40026, 0, 40164, 40130, 40166, 40284, 0, 40076};

// A small picture for an icon or a button: a rounded square in a colour picked from the id and
// a letter, so that neighbouring buttons look different.
QPixmap drawTile(uint32_t id, int size, bool disabled, QChar letter)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Ids that follow one another land 47 degrees apart on the colour wheel: 5017 gives hue 359
    // and 5018 gives 46. The arithmetic is unsigned, so even a wrapped product leaves a remainder
    // from 0 to 359, the range fromHsv accepts.
    QColor c = QColor::fromHsv(int((id * 47u) % 360u), 150, 190);
    if (disabled) c = QColor(170, 170, 170);
    p.setBrush(c);
    p.setPen(c.darker(140));
    // The inset of 1.5 centres the one-pixel outline on a pixel row, so it stays sharp under
    // antialiasing.
    p.drawRoundedRect(QRectF(1.5, 1.5, size - 3, size - 3), 3, 3);
    QFont f = p.font();
    // Integer division gives a letter 16 pixels high on a 24-pixel tile and 10 on a 16-pixel one.
    f.setPixelSize(size * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.setPen(disabled ? QColor(235, 235, 235) : Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(letter));
    return pm;
}

// An icon drawn from one of our SVG pictures at the size asked for; greyed when disabled, or
// in every mode for the "off" pictures of the status bar switches.
class CSvgIconEngine final : public QIconEngine {
public:
    CSvgIconEngine(const QString& path, bool grey)
        : m_path(path), m_renderer(std::make_shared<QSvgRenderer>(path)), m_grey(grey)
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Painting goes through pixmap, so the greying rule is applied in one place for both ways
        // of drawing.
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // An empty size would give a null image that no painter can draw on.
        if (size.isEmpty()) return QPixmap();
        // This format keeps colour and alpha independent, which lets the loop below change each as
        // a plain QRgb. A premultiplied format would need the colours scaled by the new alpha.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are changed directly.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            m_renderer->render(&p, QRectF(0, 0, size.width(), size.height()));
        }
        if (m_grey || mode == QIcon::Disabled) {
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // Brightness is squeezed into the upper range: black becomes 96 and white
                    // stays 255 (96 + 159). Opacity falls to three fifths, so 255 becomes 153, and
                    // fully transparent pixels stay transparent.
                    const int g = 96 + qGray(row[x]) * 5 / 8;
                    row[x] = qRgba(g, g, g, qAlpha(row[x]) * 3 / 5);
                }
            }
        }
        return QPixmap::fromImage(image);
    }
    // The picture is a vector drawing, so whatever size is requested can be delivered exactly.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // These sizes are what callers listing sizes get; pixmap is not limited to them.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(16, 16), QSize(24, 24), QSize(32, 32)}; }
    QIconEngine* clone() const override { return new CSvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("VeltaSvgIcon"); }
    QString iconName() override { return m_path; }
    // A file that did not load as SVG makes the whole icon null, which svgIcon relies on.
    bool isNull() override { return !m_renderer->isValid(); }

private:
    // Private because clone is its user; the copy shares the renderer instead of parsing the file
    // again.
    CSvgIconEngine(const CSvgIconEngine&) = default;
    QString m_path;
    std::shared_ptr<QSvgRenderer> m_renderer;
    // Set for a picture that must look switched off even in normal mode.
    bool m_grey;
};

// Gives a null icon both when the picture is absent and when it is not valid SVG, so callers need
// just one isNull test before falling back.
QIcon svgIcon(const char* name, bool grey = false)
{
    const QString path = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
    if (!QFile::exists(path)) return QIcon();
    // The icon takes ownership of the engine.
    QIcon icon(new CSvgIconEngine(path, grey));
    return icon.isNull() ? QIcon() : icon;
}

// The picture of each command: the theme's name of a standard action (or none) and our own.
struct SCommandPicture {
    uint32_t cmd;
    // Null when the command has no standard theme picture; CommandThemeIconName turns that into an
    // empty string.
    const char* theme;
    // File name under :/icons without the extension. It must not be null, since CommandOwnIcon
    // passes it on unchecked.
    const char* own;
};

// Several commands may share a picture, as 5058 and 5000 do, but a command should have one row,
// because the search stops at the first match.
const SCommandPicture kCommandPictures[] = {
    // Main toolbar and menu.
    {57600, nullptr, "map-new"},
    {5017, nullptr, "report-new"},
    {5006, nullptr, "table"},
    {5058, "document-open", "open"},
    {5000, "document-open", "open"},
    {57603, "document-save", "save"},
    {57635, "edit-cut", "cut"},
    {57634, "edit-copy", "copy"},
    {57637, "edit-paste", "paste"},
    {57607, "document-print", "print"},
    {57643, "edit-undo", "undo"},
    {57644, "edit-redo", "redo"},
    {5007, nullptr, "sql"},
    {5009, nullptr, "layers"},
    {5021, nullptr, "attributes"},
    // Map toolbar.
    {40008, "transform-browse", "pan"},
    {40009, "edit-select", "select"},
    {40010, nullptr, "vertices"},
    {40155, nullptr, "measure"},
    {40171, nullptr, "select-polygon"},
    {40325, nullptr, "frame-pan"},
    {40017, nullptr, "layer-add"},
    {40286, nullptr, "layer-temp"},
    {40151, nullptr, "layer-thematic"},
    {40028, nullptr, "digitize-point"},
    {40020, nullptr, "digitize-polygon"},
    {40022, nullptr, "digitize-line"},
    {40034, nullptr, "digitize-text"},
    {40024, nullptr, "digitize-rectangle"},
    {40026, nullptr, "digitize-ellipse"},
    {40164, nullptr, "map-settings"},
    {40130, nullptr, "layout"},
    {40166, "document-properties", "properties"},
    {40284, nullptr, "frame-bind"},
    {40076, "edit-select-none", "select-none"},
    // Other map commands.
    {40005, "edit-select-all", "select-all"},
    {40011, "zoom-fit-best", "zoom-all"},
    {40051, "edit-delete", "delete"},
    // The status bar switches.
    {40001, nullptr, "snap-points"},
    {40294, nullptr, "snap-lines"},
    {40002, nullptr, "autoscroll"},
    {40030, nullptr, "move-shared"},
    {40040, nullptr, "grid"},
    {40037, nullptr, "text-height"},
    {40038, nullptr, "text-angle"},
    {40153, nullptr, "layout-nodes"},
};

const SCommandPicture* pictureOf(uint32_t cmd)
{
    for (const SCommandPicture& p : kCommandPictures)
        if (p.cmd == cmd) return &p;
    // Commands without a row are normal here, so callers have to test for null.
    return nullptr;
}

// The status pane icons of the switches: on, off and the picture of both.
struct SPanePicture {
    uint32_t on, off;
    const char* own;
};

// The off id must be listed, as it has no fixed distance from the on id: 5034 pairs with 5042,
// 5041 with 5048 and 5074 with 5075.
const SPanePicture kPanePictures[] = {
    {5034, 5042, "snap-points"}, {5035, 5043, "autoscroll"},  {5036, 5044, "move-shared"},
    {5037, 5045, "grid"},        {5038, 5046, "text-height"}, {5039, 5047, "text-angle"},
    {5041, 5048, "layout-nodes"}, {5074, 5075, "snap-lines"},
};

// Picks the first letter or digit of the tool tip, in upper case. For 5017 the tip after the line
// break is "Новый отчет", which gives "Н". A text without a line break is searched whole, and one
// with no letter or digit, such as an empty text, gives a bullet.
QChar letterFor(uint32_t id)
{
    const QString s = String(id);
    const qsizetype nl = s.lastIndexOf(u'\n');
    const QString tip = nl >= 0 ? s.mid(nl + 1) : s;
    for (QChar ch : tip)
        if (ch.isLetterOrNumber()) return ch.toUpper();
    return QChar(u'•');
}

}  // namespace

// The record is static, so the pointer stays valid for the whole run.
plat::ResModule Resources() { return &kTables; }

QString String(uint32_t id) { return plat::LoadResString(id, &kTables); }

// The list keeps the zeros that mark gaps; an unknown toolbar gives an empty list.
std::vector<uint32_t> ToolbarButtons(uint32_t toolbarId)
{
    if (toolbarId == IDR_MAINTOOLBAR) return {std::begin(kMainToolbar), std::end(kMainToolbar)};
    if (toolbarId == IDR_MAPTOOLBAR) return {std::begin(kMapToolbar), std::end(kMapToolbar)};
    return {};
}

QIcon Icon(uint32_t id)
{
    // Kept apart from the cache in CommandIcon because the two id ranges overlap: 5086 is an
    // indicator here and the text import command there.
    static std::map<uint32_t, QIcon> cache;
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    QIcon icon;
    // Status panes 5034-5048, 5074/5075 (the switches' pictures, grey when off, and the error
    // indicator 5040); Oracle indicator 5086-5095; the program 128.
    for (const SPanePicture& p : kPanePictures)
        if (id == p.on || id == p.off) icon = svgIcon(p.own, id == p.off);
    // A switch picture found above is final, so this branch does nothing. If its SVG could not be
    // loaded, the id matches none of the later cases and the icon stays null.
    if (!icon.isNull()) {
    } else if (id == 128) icon = QIcon(drawTile(id, 16, false, QChar(u'V')));
    else if (id == 5040) {
        // The error indicator.
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(210, 40, 30));
        p.setPen(QColor(140, 20, 10));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        QFont f = p.font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("!"));
        icon = QIcon(pm);
    }
    else if (id >= 5086 && id <= 5095) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // 5086 off, 5087-5094 the eight frames of a running connection, 5095 no module.
        QColor c = id == 5095 ? QColor(160, 160, 160) : id == 5086 ? QColor(200, 60, 50) : QColor(40, 160, 60);
        p.setBrush(c);
        p.setPen(c.darker(150));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        // The range test also keeps the unsigned subtraction below from wrapping.
        if (id >= 5087 && id <= 5094) {
            p.setPen(QPen(Qt::white, 1.5));
            // Each frame turns the arc by 45 degrees, from 0 for 5087 to 315 for 5094. The arc
            // spans 90 degrees, so neighbouring frames overlap by half and the cycle closes after
            // eight.
            const double a = (id - 5087) * 45.0;
            QPainterPath arc;
            // Moves to the start of the arc first; otherwise arcTo would join it to the path's
            // origin with a straight line.
            arc.arcMoveTo(QRectF(4.5, 4.5, 7, 7), a);
            arc.arcTo(QRectF(4.5, 4.5, 7, 7), a, 90);
            p.drawPath(arc);
        }
        icon = QIcon(pm);
    }
    // Null results are stored too, so an unknown id is worked out once.
    cache[id] = icon;
    return icon;
}

QPixmap ToolbarStrip(uint32_t bitmapId)
{
    // 5080 and 5081 are the normal and disabled strips of the main toolbar, and 5083 is the
    // disabled strip of the map toolbar. Other ids give the map toolbar's normal strip.
    const uint32_t toolbar = (bitmapId == 5080 || bitmapId == 5081) ? IDR_MAINTOOLBAR : IDR_MAPTOOLBAR;
    const bool disabled = bitmapId == 5081 || bitmapId == 5083;
    std::vector<uint32_t> ids;
    for (uint32_t id : ToolbarButtons(toolbar))
        if (id != 0) ids.push_back(id);
    // Slots are 24 pixels square, so the main toolbar's 11 buttons make a strip of 264 by 24.
    QPixmap strip(int(ids.size()) * 24, 24);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (size_t i = 0; i < ids.size(); ++i) {
        const QIcon icon = CommandIcon(ids[i]);
        const QRect slot(int(i) * 24, 0, 24, 24);
        // A tile is greyed by drawTile itself, while an icon is asked for its disabled mode. The
        // ratio of 1.0 keeps the picture at 24 real pixels, matching the strip, whatever the
        // screen's scaling.
        if (icon.isNull()) p.drawPixmap(slot, drawTile(ids[i], 24, disabled, letterFor(ids[i])));
        else p.drawPixmap(slot, icon.pixmap(QSize(24, 24), 1.0, disabled ? QIcon::Disabled : QIcon::Normal));
    }
    return strip;
}

bool InstallIconTheme()
{
    // The search runs on the first call, and later calls return its stored answer, so a theme
    // installed while the program runs is not noticed.
    static const bool found = [] {
        QStringList paths = QIcon::themeSearchPaths();
        // The two standard directories stand in when the variable is unset. If it is set but
        // empty, no directories are added.
        const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
        for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
            const QString icons = dir + QStringLiteral("/icons");
            // New directories go after the existing ones, which keep their precedence, and
            // duplicates are skipped.
            if (!paths.contains(icons)) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        const QString theme = QString::fromLatin1(kIconTheme);
        for (const QString& path : paths) {
            // The theme is selected when its index file is found in one of the paths. Otherwise
            // the current theme name stays as it was, though the longer search path remains in
            // force.
            if (QFile::exists(path + u'/' + theme + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(theme);
                return true;
            }
        }
        return false;
    }();
    return found;
}

QString CommandThemeIconName(uint32_t cmd)
{
    const SCommandPicture* p = pictureOf(cmd);
    return p && p->theme ? QString::fromLatin1(p->theme) : QString();
}

// Returns the built-in picture without consulting the theme, or a null icon if the command has no
// row or its file is unusable.
QIcon CommandOwnIcon(uint32_t cmd)
{
    const SCommandPicture* p = pictureOf(cmd);
    return p ? svgIcon(p->own) : QIcon();
}

QIcon CommandIcon(uint32_t cmd)
{
    static std::map<uint32_t, QIcon> cache;
    if (auto it = cache.find(cmd); it != cache.end()) return it->second;
    const QString theme = CommandThemeIconName(cmd);
    QIcon icon = CommandOwnIcon(cmd);
    // The theme is set up when a command with a theme name first needs it. The built-in picture is
    // passed as the fallback, so it still appears if the theme lacks that name.
    if (!theme.isEmpty() && InstallIconTheme()) icon = QIcon::fromTheme(theme, icon);
    // A null icon is cached as well; ToolbarStrip answers it with a lettered tile.
    cache[cmd] = icon;
    return icon;
}

}  // namespace velta
