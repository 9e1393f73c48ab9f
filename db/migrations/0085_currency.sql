-- The currencies the system works with (ids are ISO 4217 numeric codes) and their rates to
-- the ruble by date, as the central bank states them: rubles for the currency's nominal.
CREATE SCHEMA IF NOT EXISTS currency;

CREATE TABLE currency.currencies (
  currency_id   integer NOT NULL PRIMARY KEY CHECK (currency_id BETWEEN 1 AND 65535),
  currency_code text    NOT NULL CHECK (length(currency_code) <= 3),
  is_active     boolean NOT NULL DEFAULT true,
  changer_id    bigint  NOT NULL DEFAULT 0,
  created_at    timestamptz NOT NULL DEFAULT now()
);

-- One rate per currency and date; writing a date again replaces it.
CREATE TABLE currency.courses (
  currency_id   integer NOT NULL REFERENCES currency.currencies (currency_id),
  currency_code text    NOT NULL CHECK (length(currency_code) <= 3),
  course_date   date    NOT NULL,
  course_value  real    NOT NULL CHECK (course_value > 0 AND course_value < 'Infinity'::real),
  changer_id    bigint  NOT NULL DEFAULT 0,
  updated_at    timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (currency_id, course_date)
);
