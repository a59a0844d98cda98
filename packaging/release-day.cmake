# From FERRY_RELEASE_DATE (YYYY-MM-DD), its time at 06:00 UTC in two forms:
# ferry_release_epoch, in seconds since 1970, and FERRY_CHANGELOG_DATE, as
# a changelog's signature gives it ("Tue, 22 Dec 2026 06:00:00 +0000").
if(NOT FERRY_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([01][0-9])-([0-3][0-9])$")
    message(FATAL_ERROR "FERRY_RELEASE_DATE '${FERRY_RELEASE_DATE}' is not a day YYYY-MM-DD")
endif()
set(ferry_year_text ${CMAKE_MATCH_1})
set(ferry_day_text ${CMAKE_MATCH_3})
set(ferry_year ${CMAKE_MATCH_1})
math(EXPR ferry_month "1${CMAKE_MATCH_2} - 100")
math(EXPR ferry_day "1${CMAKE_MATCH_3} - 100")
# The day's number since 1970-01-01, with years counted from 1 March, so
# that a leap day comes last in its year.
if(ferry_month GREATER 2)
    math(EXPR ferry_day_of_year "(153 * (${ferry_month} - 3) + 2) / 5 + ${ferry_day} - 1")
else()
    math(EXPR ferry_year "${ferry_year} - 1")
    math(EXPR ferry_day_of_year "(153 * (${ferry_month} + 9) + 2) / 5 + ${ferry_day} - 1")
endif()
math(EXPR ferry_days
     "${ferry_year} * 365 + ${ferry_year} / 4 - ${ferry_year} / 100 + ${ferry_year} / 400 + ${ferry_day_of_year} - 719468")
math(EXPR ferry_release_epoch "${ferry_days} * 86400 + 6 * 3600")
# Day 0 was a Thursday.
set(ferry_weekdays Thu Fri Sat Sun Mon Tue Wed)
set(ferry_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR ferry_weekday "${ferry_days} % 7")
list(GET ferry_weekdays ${ferry_weekday} ferry_weekday)
math(EXPR ferry_month "${ferry_month} - 1")
list(GET ferry_months ${ferry_month} ferry_month)
set(FERRY_CHANGELOG_DATE "${ferry_weekday}, ${ferry_day_text} ${ferry_month} ${ferry_year_text} 06:00:00 +0000")
