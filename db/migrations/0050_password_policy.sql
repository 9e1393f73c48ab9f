-- The full password policy of an organisation: token and password lifetimes, lock-out
-- settings, how many earlier passwords may not come back, and the composition rules.
-- Every organisation gets its row when its head subdivision is made.

-- Minimum length and the least numbers of letters, digits, upper-case letters and other
-- characters a password must hold. Read and written as JSON with these attribute names.
CREATE TYPE password.constraints AS (
  min     smallint,
  letters smallint,
  number  smallint,
  upper   smallint,
  special smallint
);

ALTER TABLE password.policy
  ADD COLUMN token_lifetime     interval NOT NULL DEFAULT interval '1 day'
    CHECK (token_lifetime > interval '0'),
  ADD COLUMN lock_on_errors     boolean  NOT NULL DEFAULT false,
  ADD COLUMN lock_interval      interval NOT NULL DEFAULT interval '30 minutes'
    CHECK (lock_interval >= interval '0'),
  ADD COLUMN max_used_passwords smallint NOT NULL DEFAULT 5 CHECK (max_used_passwords BETWEEN 1 AND 255),
  ADD COLUMN password_lifetime  interval NOT NULL DEFAULT interval '90 days'
    CHECK (password_lifetime > interval '0'),
  ADD COLUMN constraints        password.constraints NOT NULL DEFAULT ROW(8, 1, 1, 0, 0)::password.constraints
    CHECK ((constraints).min BETWEEN 4 AND 255
       AND (constraints).letters BETWEEN 0 AND 255
       AND (constraints).number BETWEEN 0 AND 255
       AND (constraints).upper BETWEEN 0 AND 255
       AND (constraints).special BETWEEN 0 AND 255);

-- Organisations made before this change.
INSERT INTO password.policy (organization_id)
SELECT DISTINCT S.organization_id FROM subdivisions.subdivisions S WHERE S.is_head
ON CONFLICT DO NOTHING;

CREATE FUNCTION password.add_policy_for_head() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO password.policy (organization_id, changer_id) VALUES (NEW.organization_id, NEW.changer_id)
  ON CONFLICT DO NOTHING;
  RETURN NULL;
END
$$;

CREATE TRIGGER subdivisions_head_policy
AFTER INSERT OR UPDATE OF is_head ON subdivisions.subdivisions
FOR EACH ROW WHEN (NEW.is_head)
EXECUTE FUNCTION password.add_policy_for_head();
