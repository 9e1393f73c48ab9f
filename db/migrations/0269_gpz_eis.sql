-- A plan's settings for its publication on the national procurement portal: one row per plan,
-- made by the portal integration; the configurator only reads and updates it.
CREATE TABLE gpz.eis (
  gpz_id                       bigint  PRIMARY KEY REFERENCES gpz.gpz (id) ON DELETE CASCADE,
  title                        text    NOT NULL DEFAULT '' CHECK (length(title) <= 2000),
  plan_type                    text    NOT NULL DEFAULT '' CHECK (length(plan_type) <= 200),
  begin_at                     date,
  end_at                       date,
  dont_send_position_over_100k boolean NOT NULL DEFAULT false,
  dont_send_position_over_500k boolean NOT NULL DEFAULT false,
  -- the plan's order number on the portal
  eis_ord_number               bigint  NOT NULL DEFAULT 0 CHECK (eis_ord_number >= 0)
);
