-- The internal reports reach a procedure's lots (their count in the deals report) and a lot's
-- procedure by the procedure's id; without these each lookup read the whole table. The bank
-- report walks an organisation's contracts in the order of the signing day, a page from where
-- the last one ended.
CREATE INDEX report_lots_procedure ON report.lots (procedure_id);
CREATE INDEX report_procedures_procedure ON report.procedures (procedure_id);
CREATE INDEX report_contracts_signed ON report.contracts (organization_id, sign_date, contract_id);
