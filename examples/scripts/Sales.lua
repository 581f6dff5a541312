-- The system script of the script namespace "Sales" (the table sales_sales). qxhost runs it when
-- given this folder: qxhost --scripts examples/scripts process 1 "Auftrag prüfen"
--
-- Hooks of every sales function: (item, rec, 0). item holds the function's fields
-- (item.Identifier, item.Caption, item.ProcessesFunction, ...); rec is the document, whose fields
-- read and write by name (rec.title, rec["salesnumber"]). An error() stops the run: nothing of it
-- is stored.

-- Runs after the function's own steps, before the document is saved.
function DoSalesProcessFunction(item, rec, n)
  if item.Caption == "Auftrag bestätigen" then
    rec.extref = "bestätigt: " .. (rec.salesnumber or "")
  end
end

-- The method of the function "Auftrag prüfen": (rec, 0). An order needs a title and a customer.
function CheckOrder(rec, n)
  if rec.title == nil or rec.title == "" then
    error("order " .. (rec.salesnumber or "?") .. " has no title")
  end
  if (rec.customerid or 0) <= 0 then
    error("order " .. (rec.salesnumber or "?") .. " has no customer")
  end
end
