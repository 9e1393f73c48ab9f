-- The relations the dashboard counters and the registries' widget filters read, as views over
-- the documents themselves: nothing has to keep copies in step. A document belongs to its
-- author (user_id); its dates are the stored form values "purchase_plan_start" (plan
-- positions), "contract_end_date" (contracts) and "payment_date" (payment stages), read as
-- "DD.MM.YYYY" in the database session's zone; a value that does not read is NULL and counts
-- nowhere.

DROP TABLE IF EXISTS counters.contracts_by_states, counters.contracts_current_payments,
  counters.procedures_by_states;

-- "Фамилия Имя Отчество" without the empty parts.
CREATE FUNCTION counters.user_name(last text, first text, middle text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT array_to_string(array_remove(ARRAY[last, first, middle], ''), ' ')
$$;

-- A form value of a document's meta as a time; NULL when absent or not a date.
CREATE FUNCTION counters.form_date(meta jsonb, field text) RETURNS timestamptz
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT registry.to_timestamp(meta #>> ARRAY['form_values', field, 'v'])::timestamptz
$$;

-- One row per open task and assignee; the assignments table is keyed by user first.
CREATE VIEW counters.open_tasks AS
  SELECT T.id, A.user_id,
         coalesce(counters.user_name(U.user_lastname, U.user_firstname, U.user_middlename), '') AS user_name,
         T.task_type, T.date_created, T.due_date
    FROM personal_tasks.open_assignments A
    JOIN personal_tasks.tasks T ON T.id = A.task_id AND T.current_task_state = 'new'
    LEFT JOIN passport.users U ON U.user_id = A.user_id;

-- One row per live procedure and each of its live lots (one row with lot_state NULL when it has
-- none); current_procedures holds the procedure's id.
CREATE VIEW counters.procedures_by_states AS
  SELECT P.id, P.user_id,
         coalesce(counters.user_name(U.user_lastname, U.user_firstname, U.user_middlename), '') AS user_name,
         ARRAY[P.id] AS current_procedures,
         coalesce(P.meta_info ->> 'state', '') AS procedure_state,
         L.meta_info ->> 'state' AS lot_state,
         P.created_at AS proc_created
    FROM procedure_1.procedures P
    LEFT JOIN procedure_1.lots L ON L.procedure_id = P.id AND NOT L.deleted
    LEFT JOIN passport.users U ON U.user_id = P.user_id
   WHERE NOT P.deleted;
CREATE INDEX procedures_user ON procedure_1.procedures (user_id) WHERE NOT deleted;

-- Live plan positions; procedure_id is the live procedure made from the position, 0 when none.
CREATE VIEW counters.gpz_items_by_states AS
  SELECT G.id, G.user_id,
         coalesce((SELECT min(P.id) FROM procedure_1.procedures P WHERE P.gpz_item_id = G.id AND NOT P.deleted), 0)
           AS procedure_id,
         coalesce(G.meta_info ->> 'state', '') AS state,
         counters.form_date(G.meta_info, 'purchase_plan_start') AS purchase_plan_start
    FROM gpz.gpz_items G
   WHERE NOT G.deleted;
CREATE INDEX gpz_items_user ON gpz.gpz_items (user_id) WHERE NOT deleted;
CREATE INDEX procedures_gpz_item ON procedure_1.procedures (gpz_item_id) WHERE NOT deleted AND gpz_item_id <> 0;

CREATE VIEW counters.contracts_by_states AS
  SELECT C.contracts_id AS id, C.user_id, C.template_id,
         coalesce(C.meta_info ->> 'state', '') AS state,
         counters.form_date(C.meta_info, 'contract_end_date') AS contract_end_date
    FROM contracts.contracts C
   WHERE NOT C.is_deleted;
CREATE INDEX contracts_user ON contracts.contracts (user_id) WHERE NOT is_deleted;

-- One row per live payment stage of a live contract; id is the contract's, payment_id the stage's.
CREATE VIEW counters.contracts_current_payments AS
  SELECT C.contracts_id AS id, S.id AS payment_id, C.user_id,
         coalesce(N.counter_value, 0) AS close_docs_count,
         coalesce(C.meta_info ->> 'state', '') AS state,
         counters.form_date(S.meta_info, 'payment_date') AS payment_date
    FROM contracts.contracts C
    JOIN contracts.payments S ON S.contracts_id = C.contracts_id AND NOT S.is_deleted
    LEFT JOIN contracts.cl_docs_counts N ON N.object = 'payments' AND N.object_id = S.id
   WHERE NOT C.is_deleted;
