// Makes a Russian LC_NUMERIC (decimal comma) current for the life of the object, so that tests
// show the code does not depend on the process locale. Where the locale is not installed the
// tests still run, under "C".
#pragma once
#include <clocale>
#include <string>

class RussianNumericLocale {
public:
    RussianNumericLocale()
    {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        m_old = old ? old : "C";
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "ru_RU"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                m_active = true;
                break;
            }
        }
    }
    ~RussianNumericLocale() { std::setlocale(LC_NUMERIC, m_old.c_str()); }
    RussianNumericLocale(const RussianNumericLocale&) = delete;
    RussianNumericLocale& operator=(const RussianNumericLocale&) = delete;
    // True when the C library now writes a decimal comma.
    bool active() const { return m_active && std::localeconv()->decimal_point[0] == ','; }

private:
    std::string m_old;
    bool m_active = false;
};
