-- What the dashboard counters read, found by index instead of by reading every document of the
-- users: a user's active procedures, the live lots whose procedure counts as finished, a
-- user's procedures by creation, and the dates of plan positions, contracts and payment stages
-- as the counters read them (the stored "DD.MM.YYYY" form value), beside their owner.
CREATE INDEX procedures_user_active ON procedure_1.procedures (user_id)
  WHERE NOT deleted AND (meta_info ->> 'state') IN ('state_initial', 'state_published');
CREATE INDEX procedures_user_created ON procedure_1.procedures (user_id, created_at) INCLUDE (id) WHERE NOT deleted;
CREATE INDEX lots_finished ON procedure_1.lots (procedure_id)
  WHERE NOT deleted AND (meta_info ->> 'state') IN ('state_lot_finished_fail', 'state_lot_finished_fail_planing_contract',
                                                    'state_lot_finished_fail_no_planing_contract',
                                                    'state_lot_finished_success');
CREATE INDEX gpz_items_user_plan_start ON gpz.gpz_items
  (user_id, registry.to_timestamp(meta_info #>> '{form_values,purchase_plan_start,v}')) WHERE NOT deleted;
CREATE INDEX contracts_user_end ON contracts.contracts
  (user_id, template_id, registry.to_timestamp(meta_info #>> '{form_values,contract_end_date,v}')) WHERE NOT is_deleted;
CREATE INDEX payments_contract_date ON contracts.payments
  (contracts_id, registry.to_timestamp(meta_info #>> '{form_values,payment_date,v}')) WHERE NOT is_deleted;
